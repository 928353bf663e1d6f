// SPDX-License-Identifier: GPL-3.0-or-later
// Input sources and the line reader. The `QUENTARO` string, `-e` strings, `-f`
// statement files and the console all pass through one reader, `read_line`,
// which the statement loop (driver/statement_loop) and column add call. Owns
// the line list, the text of the statement being assembled, the current
// source and the flags that end a loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/text.h"

constexpr int LINE_BLANK = 3;       // first non-blank character is the line end or ';'
constexpr int LINE_TEXT = 4;        // anything else

// One input line, kept until its statement is finished.
struct line_record {
    std::string text;          // exactly as read (a string line ends with the appended ';')
    int16_t kind = LINE_TEXT;  // LINE_BLANK or LINE_TEXT
    uint32_t line_number = 0;  // value of `line_counter` when read
    bool from_string = false;  // the last ';' was appended by the reader
};

extern std::vector<line_record> line_list;          // lines of the statement being assembled
extern char statement_text[MAX_STATEMENT + 1];       // joined text of its LINE_TEXT lines
extern FILE* input_file;                             // stdin, a statement file, or null for a string
extern std::string input_file_name;                  // statement file being run
extern const char* input_string;                     // rest of the string being run, or null
extern uint32_t line_counter;                        // number the next line read will get
extern uint32_t statement_first_line_number;         // reported for errors of the statement
extern int16_t quit_requested;                       // the program is to end
extern int16_t input_exhausted;                      // the file or string has no more lines
extern int16_t statement_complete;                   // a ';' has been seen in the statement
extern long long input_file_end;                     // where reading the statement file stops, or -1
extern int16_t sources_interrupted;                  // Ctrl-C stopped a file or string: the start-up's
                                                     // remaining statement sources are skipped

// Reads the next line of the current source; null at its end. The record stays
// valid until the next `read_line` or `free_line_list`. The line's text is a
// standard string: a shortage of memory throws std::bad_alloc, which the
// statement loop turns into error 36. An interrupt (Ctrl-C at a terminal)
// that arrived before or during the read gives null and error 58. The first
// line of a statement file is skipped when it starts with "#!" (it names the
// program that runs the file as a script); it still counts as line 1.
line_record* read_line();
void free_line_list();

// After an interrupt at the console: what was typed ahead and not yet read
// (the rest of an edited or pasted block, the rest of a long line) goes with
// the interrupted statement, as the terminal drops its own unread input.
void drop_typed_ahead();

// As at start-up: the console as the source, no lines, no statement text,
// line 1, the flags clear.
void reset_input();
