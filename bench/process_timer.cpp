// SPDX-License-Identifier: GPL-3.0-or-later
// Times whole program runs side by side. Each command gets its input file
// through a pipe, its output goes to /dev/null, and the runs of the commands
// alternate (A, B, A, B, ...) so that both see the same state of the machine.
// The wall-clock time of a run is taken with clock_gettime(CLOCK_MONOTONIC)
// from just before the fork to the end of waitpid.
//
//   process_timer RUNS LABEL INPUT_FILE COMMAND [ARGS...] [::: LABEL INPUT_FILE COMMAND [ARGS...]]...
//
// Prints one line per command: its label, the median, the minimum and the
// mean wall-clock time in seconds, the exit status of the last run, and the
// median processor time (user and system) of the child in seconds, which a
// busy machine disturbs less than the wall clock.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct command {
    std::string label;
    std::string input;             // fed to the command's standard input
    std::vector<char*> arguments;  // null-terminated for execv
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    int last_status = 0;
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string read_file(const char* name) {
    std::string text;
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        std::perror(name);
        std::exit(2);
    }
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// One run: the child reads `input` from a pipe the parent fills.
double run_once(command& c, int null_fd) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    double start = now();
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (child == 0) {
        ::dup2(pipe_fds[0], STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execv(c.arguments[0], c.arguments.data());
        _exit(127);
    }
    ::close(pipe_fds[0]);
    const char* p = c.input.data();
    std::size_t left = c.input.size();
    while (left > 0) {
        ssize_t n = ::write(pipe_fds[1], p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // the child stopped reading
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(pipe_fds[1]);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    double elapsed = now() - start;
    c.cpu_seconds.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
    c.last_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (c.last_status == 127) {
        std::fprintf(stderr, "process_timer: cannot run %s\n", c.arguments[0]);
        std::exit(2);
    }
    return elapsed;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS LABEL INPUT_FILE COMMAND [ARGS...] [::: LABEL INPUT_FILE COMMAND ...]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int runs = std::atoi(argv[1]);
    std::vector<command> commands;
    for (int i = 2; i < argc;) {
        if (i + 2 >= argc) {
            std::fprintf(stderr, "process_timer: a command needs a label, an input file and a program\n");
            return 2;
        }
        command c;
        c.label = argv[i++];
        c.input = read_file(argv[i++]);
        while (i < argc && std::strcmp(argv[i], ":::") != 0) c.arguments.push_back(argv[i++]);
        if (i < argc) ++i;
        if (c.arguments.empty()) {
            std::fprintf(stderr, "process_timer: no command for %s\n", c.label.c_str());
            return 2;
        }
        c.arguments.push_back(nullptr);
        commands.push_back(std::move(c));
    }
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        std::perror("/dev/null");
        return 2;
    }
    // One untimed run each fills the caches for all.
    for (command& c : commands) {
        run_once(c, null_fd);
        c.cpu_seconds.clear();
    }
    for (int r = 0; r < runs; ++r)
        for (command& c : commands) c.seconds.push_back(run_once(c, null_fd));
    for (const command& c : commands) {
        double sum = 0;
        for (double s : c.seconds) sum += s;
        std::printf("%s %.9f %.9f %.9f %d %.6f\n", c.label.c_str(), median(c.seconds),
                    *std::min_element(c.seconds.begin(), c.seconds.end()), sum / static_cast<double>(runs),
                    c.last_status, median(c.cpu_seconds));
    }
    return 0;
}
