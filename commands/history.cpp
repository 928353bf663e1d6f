// SPDX-License-Identifier: GPL-3.0-or-later
// Opening, closing and naming the history file, and writing the texts the
// output primitives and the line reader hand it. Owns the open file, its
// buffer of texts waiting to be written and a failed write not yet reported;
// leaves the report itself to the statement loop, which calls
// `flush_history` after every statement.
#include "commands/history.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/errors.h"
#include "driver/signals.h"
#include "driver/text.h"
#include "store/alloc.h"
#include "store/output.h"

namespace {

constexpr const char* NO_HISTORY_NAME = "<no history opened>";
// Texts gathered before whole lines are written in the middle of a statement:
// a statement that shows less is written with one call when it ends.
constexpr std::size_t WAITING_BYTES = 64 * 1024;
// The buffer grows up to this for a line that does not end; a longer line is
// written in parts (it could then be torn by another program's lines).
constexpr std::size_t LONGEST_WHOLE_LINE = 1024 * 1024;
static_assert(LONGEST_WHOLE_LINE % WAITING_BYTES == 0, "the buffer doubles up to the longest line");

bool failure_unreported = false;  // a write failed and the file was closed
std::string failed_name;          // the name of that file

// Two open descriptors are on the same file (`other` may be -1: none).
bool same_file(int descriptor, int other) {
    struct stat one, two;
    return other >= 0 && fstat(descriptor, &one) == 0 && fstat(other, &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

// The file opened as `descriptor` is the one the statements are read from.
bool is_statement_source(int descriptor) { return same_file(descriptor, statement_source_descriptor); }

}  // namespace

bool is_history_file(int descriptor) { return same_file(descriptor, history_file.descriptor); }

namespace {

// Forgets the file, once closed, and drops what waited for it.
void forget_file() {
    history_file.descriptor = -1;
    history_file.waiting.reset();
    history_file.waiting_length = 0;
    history_file.capacity = 0;
    history_file.name.clear();
}

// Keeps the open file's name for the report of a failure. A later failure
// before that report is not reported again.
void note_failure() {
    if (failure_unreported) return;
    failed_name.swap(history_file.name);
    failure_unreported = true;
}

// The file takes no more: it is closed, and the failure waits for its report.
void fail_history() {
    close(history_file.descriptor);
    note_failure();
    forget_file();
}

// After a write that stopped short, cuts off the unfinished line it left at
// the end of the file, so that the file ends where a line (or an earlier
// statement's text) ended. Only while the file ends with this program's
// text: another program's lines after it are left alone. False when the file
// could not be cut.
bool cut_unfinished_line(const char* text, std::size_t written) {
    if (written == 0) return true;
    const void* newline = memrchr(text, '\n', written);
    std::size_t unfinished = newline ? written - (static_cast<const char*>(newline) - text + 1) : written;
    if (unfinished == 0) return true;
    off_t end = lseek(history_file.descriptor, 0, SEEK_CUR);
    struct stat file;
    if (end < static_cast<off_t>(unfinished) || fstat(history_file.descriptor, &file) != 0) return false;
    if (!S_ISREG(file.st_mode) || file.st_size != end) return false;
    return ftruncate(history_file.descriptor, end - static_cast<off_t>(unfinished)) == 0;
}

// Writes the first `count` waiting bytes, with one write call unless the file
// takes less; the rest moves to the front. False when the write failed and
// the file was closed.
bool write_waiting(std::size_t count) {
    char* text = history_file.waiting.get();
    std::size_t written = 0;
    while (written < count) {
        ssize_t n = write(history_file.descriptor, text + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR && !pending_signal) {
            continue;
        } else {
            cut_unfinished_line(text, written);
            fail_history();
            return false;
        }
    }
    std::memmove(text, text + count, history_file.waiting_length - count);
    history_file.waiting_length -= count;
    return true;
}

// Makes room in a full buffer: its whole lines are written and the
// unfinished last one moves to the front; a buffer holding one unfinished
// line grows, up to the longest line kept whole.
void make_room() {
    const char* text = history_file.waiting.get();
    if (const void* newline = memrchr(text, '\n', history_file.waiting_length)) {
        write_waiting(static_cast<const char*>(newline) - text + 1);
        return;
    }
    if (history_file.capacity < LONGEST_WHOLE_LINE) {
        if (auto larger = try_new_array<char>(2 * history_file.capacity)) {
            std::memcpy(larger.get(), text, history_file.waiting_length);
            history_file.waiting = std::move(larger);
            history_file.capacity *= 2;
            return;
        }
    }
    write_waiting(history_file.waiting_length);
}

}  // namespace

history_transcript history_file;
std::string history_name = NO_HISTORY_NAME;
int statement_source_descriptor = -1;

void history_write(const char* text, std::size_t length) {
    while (history_file && length > 0) {
        std::size_t room = history_file.capacity - history_file.waiting_length;
        if (room == 0) {
            make_room();
            continue;
        }
        std::size_t n = std::min(room, length);
        std::memcpy(history_file.waiting.get() + history_file.waiting_length, text, n);
        history_file.waiting_length += n;
        text += n;
        length -= n;
    }
}

void history_write_failed() {
    // What waits is still a true part of the transcript.
    if (history_file && write_waiting(history_file.waiting_length)) fail_history();
}

void flush_history() {
    if (history_file) write_waiting(history_file.waiting_length);
    if (failure_unreported && !error_code) {
        set_error(25, "[%s]", failed_name.c_str());
        failure_unreported = false;
        failed_name.clear();
    }
}

void open_history(const char* argument) {
    history_name = argument;
    trim_blanks(history_name);
    if (history_file) {
        out_format("Closing history file to open %s\n", history_name.c_str());
        close_history();
    }
    // Everything that can run short comes before the file is opened.
    std::string name = history_name;
    auto waiting = try_new_array<char>(WAITING_BYTES);
    if (!waiting) {
        set_error(36);
        return;
    }
    int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        set_error(25, "[%s]", name.c_str());
        return;
    }
    if (is_statement_source(descriptor)) {
        close(descriptor);
        set_error(25, "[%s]", name.c_str());
        return;
    }
    history_file.descriptor = descriptor;
    history_file.name = std::move(name);
    history_file.waiting = std::move(waiting);
    history_file.waiting_length = 0;
    history_file.capacity = WAITING_BYTES;
}

void close_history() {
    if (!history_file) return;
    if (!write_waiting(history_file.waiting_length)) return;
    // A file system may report a failed write only when the file is closed.
    if (close(history_file.descriptor) != 0 && errno != EINTR) note_failure();
    forget_file();
}

void reset_history() {
    close_history();
    history_name = NO_HISTORY_NAME;
    statement_source_descriptor = -1;
    failure_unreported = false;
    failed_name.clear();
}

void show_history_name() {
    console_format("%s\n", history_name.c_str());
    if (history_file) {
        console_format("File is open.\n");
        history_format("%s\nFile is open.\n", history_name.c_str());
    } else {
        console_format("File is closed.\n");
    }
}
