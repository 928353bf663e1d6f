// SPDX-License-Identifier: GPL-3.0-or-later
// The history file: a transcript that receives every input line and every text
// shown while it is open. At most one is open at a time.
//
// The file is opened for appending and closed on exec (no `run command:`
// child can write into it). Texts are gathered and written in whole lines,
// each batch with one write call, at the latest after every statement, so that
// two programs appending to one transcript interleave their lines but never
// tear one. A write that fails (a full disk, a file-size limit) closes the
// file where its last whole line ends and is reported once, as error 25.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The open history file and the texts that wait to be written to it.
struct history_transcript {
    int descriptor = -1;              // opened for appending; -1 when no file is open
    std::string name;                 // the name it was opened by, for a failure's report
    std::unique_ptr<char[]> waiting;  // texts not yet written
    std::size_t waiting_length = 0;
    std::size_t capacity = 0;         // bytes `waiting` holds
    explicit operator bool() const { return descriptor >= 0; }
};

extern history_transcript history_file;  // the open history file, if any
extern std::string history_name;         // the name last asked for
// The descriptor the line reader last read a line from (-1 for a string): a
// history file may not be that file, or the program would read its own
// transcript for ever.
extern int statement_source_descriptor;

// Whether `descriptor` is open on the same file as the open history file.
bool is_history_file(int descriptor);

// Opens a history file, closing the current one first. Error 25 when it can
// not be opened or is the file the statements are read from; error 36 when
// memory for its texts is short.
void open_history(const char* argument);
// Writes what waits and closes the current history file, if any.
void close_history();
void show_history_name();
// As at start-up: no file open, no name asked for, no failure to report.
void reset_history();

// Adds a text to the transcript of the open history file (nothing when none is
// open). Whole lines are written when the gathered texts fill their buffer.
void history_write(const char* text, std::size_t length);
// The open history file can not be given a text (no memory to hold it): it is
// closed as if a write had failed.
void history_write_failed();
// Writes all that waits for the history file. A write that failed, now or
// earlier, is set as error 25 with the file's name once no other error is
// pending (the file was closed when it failed).
void flush_history();
