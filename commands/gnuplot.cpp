// SPDX-License-Identifier: GPL-3.0-or-later
// Starting gnuplot and talking to it. Its standard input, output and error
// are three pipes, served together with poll() so that neither side waits for
// the other however much each writes. SIGPIPE is held back meanwhile: gnuplot
// ending before it has read the whole script is its failure, reported from its
// exit status, and not a signal that ends the calculator. A signal that does
// arrive while gnuplot works is handed on at once, as a `run command:` does;
// Ctrl-C at a terminal stops the plot (error 58), whatever gnuplot then does.
#include "commands/gnuplot.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/errors.h"
#include "driver/signals.h"
#include "store/output.h"

extern char** environ;

namespace {

constexpr std::size_t TRANSFER = 65536;      // bytes moved by one read or write
constexpr std::size_t KEPT_ERRORS = 65536;   // bytes of gnuplot's standard error kept for the report
constexpr int NOT_STARTED_STATUS = 127;      // the exit status of a child that could not run its program

// A pipe whose ends are closed on every path.
struct pipe_ends {
    int read_end = -1;
    int write_end = -1;
    pipe_ends() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read_end = ends[0];
            write_end = ends[1];
        }
    }
    pipe_ends(const pipe_ends&) = delete;
    pipe_ends& operator=(const pipe_ends&) = delete;
    ~pipe_ends() {
        close_read();
        close_write();
    }
    bool made() const { return read_end >= 0; }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// SIGPIPE blocked for as long as this lives; one raised meanwhile is taken
// away before the old mask returns.
class sigpipe_held {
public:
    sigpipe_held() {
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::sigprocmask(SIG_BLOCK, &pipe_signal, &previous);
    }
    sigpipe_held(const sigpipe_held&) = delete;
    sigpipe_held& operator=(const sigpipe_held&) = delete;
    ~sigpipe_held() {
        const timespec now = {0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
        }
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t pipe_signal;
    sigset_t previous;
};

// The last line of `text` that is not blank, trimmed.
std::string last_line(const std::string& text) {
    std::size_t end = text.size();
    for (;;) {
        while (end > 0 && std::strchr(" \t\r\n", text[end - 1])) --end;
        if (end == 0) return std::string();
        std::size_t start = text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
        if (start < end) return text.substr(start, end - start);
    }
}

// Starts `program` with the three pipes as its standard streams: its process
// id, or -1 with errno's reason.
pid_t start_child(const char* program, pipe_ends& input, pipe_ends& output, pipe_ends& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.write_end, STDERR_FILENO);
    // The child starts with no signal blocked (SIGPIPE is held back here), and
    // with the signals the calculator handles or ignores at their defaults.
    sigset_t none, defaults;
    sigemptyset(&none);
    child_signal_defaults(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char default_settings[] = "--default-settings";
    char* arguments[] = {const_cast<char*>(program), default_settings, nullptr};
    pid_t child = -1;
    int failure = posix_spawnp(&child, program, &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return child;
}

// Moves what is ready: script bytes into gnuplot, its output and errors out.
// False when the pipes are done with.
bool serve_pipes(pipe_ends& input, pipe_ends& output, pipe_ends& errors, const std::string& script,
                 std::size_t& written, std::string& collected, std::string& complaints) {
    // An ending signal ends the program here; an interrupt (error 58) leaves
    // gnuplot.
    if (interrupt_requested()) return false;
    pollfd watched[3];
    int count = 0;
    if (input.write_end >= 0) watched[count++] = {input.write_end, POLLOUT, 0};
    if (output.read_end >= 0) watched[count++] = {output.read_end, POLLIN, 0};
    if (errors.read_end >= 0) watched[count++] = {errors.read_end, POLLIN, 0};
    if (count == 0) return false;
    if (::poll(watched, static_cast<nfds_t>(count), -1) < 0) return errno == EINTR;
    char buffer[TRANSFER];
    for (int k = 0; k < count; ++k) {
        if (!watched[k].revents) continue;
        int fd = watched[k].fd;
        if (fd == input.write_end) {
            std::size_t n = std::min(TRANSFER, script.size() - written);
            ssize_t put = ::write(fd, script.data() + written, n);
            if (put > 0) written += static_cast<std::size_t>(put);
            // gnuplot has stopped reading (its status tells why), or all is sent.
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == script.size()) input.close_write();
            continue;
        }
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        pipe_ends& from = fd == output.read_end ? output : errors;
        if (got <= 0) {
            from.close_read();
        } else if (&from == &output) {
            collected.append(buffer, static_cast<std::size_t>(got));
        } else if (complaints.size() < KEPT_ERRORS) {
            complaints.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

// Waits for the child; its status.
int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) check_for_signal();
    return status;
}

}  // namespace

std::string run_gnuplot(const std::string& script) {
    std::string collected;
    if (error_code) return collected;
    const char* named = std::getenv("QUENTARO_GNUPLOT");
    const char* program = named && *named ? named : "gnuplot";
    pipe_ends input, output, errors;
    if (!input.made() || !output.made() || !errors.made()) {
        set_error(69, "[%s]; no pipe could be made", program);
        return collected;
    }
    // Whatever the calculator has shown is out before the child exists: a
    // child made by fork (as under valgrind) would write it again.
    flush_output();
    sigpipe_held held;
    pid_t child = start_child(program, input, output, errors);
    if (child < 0) {
        set_error(69, "[%s]; install the package %s", program, GNUPLOT_PACKAGE);
        return collected;
    }
    input.close_read();
    output.close_write();
    errors.close_write();
    ::fcntl(input.write_end, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    std::string complaints;
    if (script.empty()) input.close_write();
    while (serve_pipes(input, output, errors, script, written, collected, complaints)) {
    }
    // Nothing more is sent or taken: a gnuplot still writing sees its pipes closed.
    input.close_write();
    output.close_read();
    errors.close_read();
    int status = wait_for(child);
    // Ctrl-C reaches gnuplot as well: an interrupt, also one noted as gnuplot
    // ended, is the report, whatever gnuplot's end.
    interrupt_requested();
    if (error_code) {
        collected.clear();
        return collected;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return collected;
    // Where posix_spawn cannot tell that the program could not be run (under
    // valgrind, say), its child ends with status 127 and says nothing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == NOT_STARTED_STATUS && collected.empty() && complaints.empty()) {
        set_error(69, "[%s]; install the package %s", program, GNUPLOT_PACKAGE);
        return collected;
    }
    std::string reason = last_line(complaints);
    if (WIFSIGNALED(status))
        set_error(70, "[%s] by signal %d%s%s", program, WTERMSIG(status), reason.empty() ? "" : ": ",
                  reason.c_str());
    else
        set_error(70, "[%s] with status %d%s%s", program, WEXITSTATUS(status), reason.empty() ? "" : ": ",
                  reason.c_str());
    collected.clear();
    return collected;
}

std::string gnuplot_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "''";
        else if (static_cast<unsigned char>(c) < 32 || c == 127)
            quoted += ' ';
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
