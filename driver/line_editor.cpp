// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor of the console: loading GNU readline on demand, the recall
// list and its file, and cutting an edited line into fgets-sized pieces.
//
// Owns: the loaded library's entry points, the recall file's name and the
// count of lines recalled this run, and the edited line still being handed
// out. Leaves to `read_line` (driver/input.cpp) everything a console line
// goes through once it is read.
//
// GNU readline rather than libedit: it is the library the console
// calculators of a Debian system (bc among them) are built with, so its keys,
// its Ctrl-R search and the user's ~/.inputrc behave here as they do there,
// and libedit's readline emulation lacks parts of both.
#include "driver/line_editor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/signals.h"
#include "driver/text.h"

#ifndef QUENTARO_NO_LINE_EDITING
// Only the declarations are used, for the types of the entry points looked up
// in the loaded library; nothing links against it.
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

constexpr int RECALL_LINES = 1000;                  // lines the recall list and its file keep
constexpr const char* RECALL_FILE_NAME = "/.quentaro_recall";  // in $HOME; the transcript is another file

enum class editing { undecided, off, on };
editing console_editing = editing::undecided;

std::string edited_line;            // the line being handed out, with its line end
std::size_t edited_position = 0;    // first character of it not yet handed out
bool console_ended = false;         // the editor has reported the end of the input

#ifndef QUENTARO_NO_LINE_EDITING

#define QUENTARO_TEXT(x) #x
#define QUENTARO_SONAME(major) "libreadline.so." QUENTARO_TEXT(major)
// The library with the interface the headers describe.
constexpr const char* READLINE_LIBRARY = QUENTARO_SONAME(RL_VERSION_MAJOR);

// The parts of the library the calculator uses: functions, and the addresses
// of the library's settings.
struct readline_library {
    decltype(::readline)* read_line_edited = nullptr;
    decltype(::add_history)* add_history = nullptr;
    decltype(::history_get)* history_get = nullptr;
    decltype(::using_history)* using_history = nullptr;
    decltype(::stifle_history)* stifle_history = nullptr;
    decltype(::rl_readline_name)* readline_name = nullptr;  // the name ~/.inputrc may test with $if
    decltype(::rl_instream)* instream = nullptr;
    decltype(::rl_outstream)* outstream = nullptr;          // where the edited line is shown
    decltype(::rl_getc_function)* getc_function = nullptr;
    decltype(::rl_catch_signals)* catch_signals = nullptr;
    decltype(::rl_inhibit_completion)* inhibit_completion = nullptr;
    decltype(::history_base)* history_base = nullptr;
    decltype(::history_length)* history_length = nullptr;
    decltype(::rl_echo_signal_char)* echo_signal_char = nullptr;  // may be missing: then no ^C is shown
};

readline_library library;
bool interrupt_shown = false;  // the ^C of the line being typed is on the screen
std::string recall_file;  // empty when there is no home directory, or no usable recall file
int lines_recalled = 0;   // lines added to the recall list in this run

template <typename T>
void look_up(void* handle, const char* name, T*& entry, bool& complete) {
    entry = reinterpret_cast<T*>(dlsym(handle, name));
    if (!entry) complete = false;
}

bool load_library() {
    void* handle = dlopen(READLINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    bool complete = true;
    look_up(handle, "readline", library.read_line_edited, complete);
    look_up(handle, "add_history", library.add_history, complete);
    look_up(handle, "history_get", library.history_get, complete);
    look_up(handle, "using_history", library.using_history, complete);
    look_up(handle, "stifle_history", library.stifle_history, complete);
    look_up(handle, "rl_readline_name", library.readline_name, complete);
    look_up(handle, "rl_instream", library.instream, complete);
    look_up(handle, "rl_outstream", library.outstream, complete);
    look_up(handle, "rl_getc_function", library.getc_function, complete);
    look_up(handle, "rl_catch_signals", library.catch_signals, complete);
    look_up(handle, "rl_inhibit_completion", library.inhibit_completion, complete);
    look_up(handle, "history_base", library.history_base, complete);
    look_up(handle, "history_length", library.history_length, complete);
    if (!complete) {
        dlclose(handle);
        return false;
    }
    void* echo = dlsym(handle, "rl_echo_signal_char");
    library.echo_signal_char = reinterpret_cast<decltype(library.echo_signal_char)>(echo);
    return true;  // stays loaded to the end: the recall file is written at exit
}

// Reads one key byte for the editor. The calculator's own signal handlers stay
// in place while a line is typed: a signal interrupts the read. After an
// ending signal the editor is told the input has ended, so that it gives the
// terminal back and returns; the console read fails and the program ends as
// on any signal. After Ctrl-C, shown as ^C as the terminal shows it, the
// editor is given Return until it has accepted the line (an incremental
// search takes one to end), which is then dropped.
int read_key_byte(FILE* stream) {
    for (;;) {
        if (pending_signal) return EOF;
        if (pending_interrupt) {
            if (!interrupt_shown && library.echo_signal_char) library.echo_signal_char(SIGINT);
            interrupt_shown = true;
            return '\r';
        }
        unsigned char c;
        ssize_t n = read(fileno(stream), &c, 1);
        if (n == 1) return c;
        if (n == 0 || errno != EINTR) return EOF;
    }
}

// The recall file holds one typed line a line, oldest first, as the
// library's own history files do; this module reads and writes it itself.
// It reads only a regular file that its owner may read, and writes only one
// that its owner may also write: a FIFO or a device is left alone (the run
// goes on with a recall list of its own lines), a file the user made
// read-only is recalled from but not written, an unreadable one neither. A
// new file is made with mode 0600; the mode of an existing one is never
// changed.
bool usable_recall_file(int descriptor, bool for_writing) {
    struct stat file;
    return fstat(descriptor, &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & S_IRUSR) &&
           (!for_writing || (file.st_mode & S_IWUSR));
}

// An open descriptor, closed (and so unlocked) on every way out.
struct open_descriptor {
    int number;
    ~open_descriptor() {
        if (number >= 0) close(number);
    }
};

// All of a file's bytes; false when a read fails.
bool read_whole_file(int descriptor, std::string& text) {
    char buffer[65536];
    for (off_t offset = 0;;) {
        ssize_t n = pread(descriptor, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// Writes all of `text` at the descriptor's offset (the end, when appending).
bool write_all(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Cuts the file to its last RECALL_LINES lines, in place (the file stays the
// same file, with its owner, mode and links). False when that failed.
bool keep_last_lines(int descriptor) {
    std::string text;
    if (!read_whole_file(descriptor, text)) return false;
    if (text.size() < 2) return true;
    // The kept lines start after the line end that ends the line before them.
    std::size_t start = 0;
    int line_ends = 0;
    for (std::size_t i = text.size() - 1; i-- > 0 && start == 0;)
        if (text[i] == '\n' && ++line_ends == RECALL_LINES) start = i + 1;
    if (start == 0) return true;
    // Written over the start of the file, which takes no appending for that.
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_APPEND) != 0) return false;
    if (lseek(descriptor, 0, SEEK_SET) != 0) return false;
    text.erase(0, start);
    return write_all(descriptor, text) && ftruncate(descriptor, static_cast<off_t>(text.size())) == 0;
}

// Appends this run's lines to the recall file, then cuts it to its last
// RECALL_LINES lines. Appending keeps the lines of another run that ended
// meanwhile, also when neither found a file at its start; a lock keeps two
// runs that end at once from cutting the file under each other.
void save_recall_list() {
    if (recall_file.empty() || lines_recalled == 0) return;
    int count = std::min(lines_recalled, *library.history_length);
    // Written: an end after this one writes nothing again.
    lines_recalled = 0;
    try {
        std::string text;
        for (int i = *library.history_length - count; i < *library.history_length; ++i) {
            if (HIST_ENTRY* entry = library.history_get(*library.history_base + i)) {
                text += entry->line;
                text += '\n';
            }
        }
        open_descriptor file{open(recall_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600)};
        if (file.number < 0 || !usable_recall_file(file.number, true)) return;
        while (flock(file.number, LOCK_EX) != 0 && errno == EINTR) {
        }
        // A file whose last line has no line end (edited by hand) gets one
        // first, so that the first line of this run stays a line of its own.
        struct stat status;
        char last = '\n';
        if (fstat(file.number, &status) == 0 && status.st_size > 0 &&
            pread(file.number, &last, 1, status.st_size - 1) == 1 && last != '\n')
            text.insert(0, 1, '\n');
        if (write_all(file.number, text)) keep_last_lines(file.number);
    } catch (const std::bad_alloc&) {
        // Without memory for the lines the file stays as it was.
    }
}

// Reads the recall file into the recall list. It is opened without waiting
// (a FIFO would wait for a writer for ever) and read only when it is a file
// the module may use; a missing file is made when the run ends.
void load_recall_list() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return;
    try {
        recall_file = std::string(home) + RECALL_FILE_NAME;
        std::string text;
        {
            open_descriptor file{open(recall_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
            if (file.number < 0 && errno == ENOENT) return;
            if (file.number < 0 || !usable_recall_file(file.number, false) || !read_whole_file(file.number, text)) {
                recall_file.clear();
                return;
            }
        }
        // Line by line, as the library reads its history files: empty lines
        // are skipped and a carriage return before a line end is dropped.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = std::min(text.find('\n', start), text.size());
            if (end < text.size() && end > start && text[end - 1] == '\r') text[end - 1] = '\0';
            text[end] = '\0';  // the string's own terminator at the end
            if (text[start]) library.add_history(&text[start]);
            start = end + 1;
        }
    } catch (const std::bad_alloc&) {
        recall_file.clear();  // no recall file this run, rather than a part of it
    }
}

// A line joins the recall list unless it is blank or repeats the line before.
void remember_line(const char* line) {
    const char* c = line;
    while (is_white(static_cast<unsigned char>(*c))) ++c;
    if (!*c) return;
    int newest = *library.history_base + *library.history_length - 1;
    if (*library.history_length > 0) {
        if (HIST_ENTRY* previous = library.history_get(newest); previous && std::strcmp(previous->line, line) == 0) return;
    }
    library.add_history(line);
    ++lines_recalled;
}

bool start_line_editor() {
    if (!isatty(STDIN_FILENO)) return false;
    // The line being typed is shown on a terminal, never written into a file
    // that receives the results.
    FILE* display = isatty(STDOUT_FILENO) ? stdout : isatty(STDERR_FILENO) ? stderr : nullptr;
    if (!display || !load_library()) return false;
    *library.readline_name = "quentaro";
    *library.instream = stdin;
    *library.outstream = display;
    *library.getc_function = read_key_byte;
    *library.catch_signals = 0;       // the calculator's handlers decide what a signal does
    *library.inhibit_completion = 1;  // Tab is white space in a statement, not file-name completion
    library.using_history();
    library.stifle_history(RECALL_LINES);
    load_recall_list();
    return true;
}

// Reads the next whole line from the editor into `edited_line`; false at the
// end of the console input or after Ctrl-C. The end stays: the statement loop
// reads once more after it, and must not wait for another Ctrl-D.
bool read_whole_line() {
    if (console_ended) return false;
    std::fflush(stdout);  // all results so far appear before the terminal waits
    interrupt_shown = false;
    // The line is kept before anything can throw, so the library's copy is
    // freed on every path.
    std::unique_ptr<char, decltype(&std::free)> typed(library.read_line_edited(""), &std::free);
    // A line ended by Ctrl-C is dropped; the reader takes the interrupt.
    if (pending_interrupt) return false;
    if (!typed) {
        console_ended = true;
        return false;
    }
    edited_line.assign(typed.get());
    remember_line(typed.get());
    edited_line.push_back('\n');
    edited_position = 0;
    return true;
}

#else  // built without the library's headers: the console is always read with fgets

bool start_line_editor() { return false; }
bool read_whole_line() { return false; }
void save_recall_list() {}

#endif

}  // namespace

void end_line_editor() { save_recall_list(); }

void drop_edited_line() {
    edited_line.clear();
    edited_position = 0;
}

void reset_line_editor() {
    drop_edited_line();
    console_ended = false;
#ifndef QUENTARO_NO_LINE_EDITING
    interrupt_shown = false;
#endif
}

bool console_line_editing() {
    if (console_editing == editing::undecided) console_editing = start_line_editor() ? editing::on : editing::off;
    return console_editing == editing::on;
}

bool read_edited_piece(std::string& text) {
    if (edited_position >= edited_line.size() && !read_whole_line()) return false;
    // As fgets into a buffer of MAX_LINE + 1 bytes: up to and including the
    // next line end (a pasted block may hold several), at most MAX_LINE
    // characters.
    std::size_t end = edited_line.find('\n', edited_position) + 1;
    std::size_t length = std::min(end - edited_position, static_cast<std::size_t>(MAX_LINE));
    text.assign(edited_line, edited_position, length);
    edited_position += length;
    return true;
}
