// SPDX-License-Identifier: GPL-3.0-or-later
// Line editing at a terminal. When standard input is a terminal, console lines
// are typed with GNU readline: cursor movement, editing keys, recall of earlier
// lines with the arrow keys, incremental search (Ctrl-R), and a recall list
// that is kept in ~/.quentaro_recall from one run to the next. No prompt is
// shown.
//
// The library is loaded with dlopen() the first time the console is read from
// a terminal, so a program fed by a pipe or a file neither loads it nor calls
// it and starts as fast as without it. When it cannot be loaded, the console
// is read with fgets as everywhere else.
//
// The line the editor delivers, with its line end put back, is handed out in
// the pieces fgets with a 101-byte buffer would give: up to and including a
// line end, at most 100 characters each. Every piece then goes through
// `read_line` like any other console line (transcript copy, line counter,
// statement assembly), so the calculator cannot tell the two apart.
#pragma once

#include <string>

// True when the console is read through the line editor: standard input is a
// terminal, so is standard output or standard error (where the line being
// edited is shown), and the library could be loaded. Decided at the first
// call; later calls give the same answer.
bool console_line_editing();

// The next console piece into `text`, the way fgets would give it; false at
// the end of the console input (Ctrl-D on an empty line) or when a signal
// interrupted the typing. Ctrl-C while a line is typed ends that line at once
// (the editor gives the terminal back) and drops it: it is neither handed out
// nor recalled later. Only to be called when `console_line_editing()`.
bool read_edited_piece(std::string& text);

// Forgets the pieces of the edited line not yet handed out.
void drop_edited_line();

// Writes this run's lines to the recall file, when the editor was used. Part
// of the program's end, however it ends (end of input, exit or quit, a signal).
void end_line_editor();

// As at start-up: no edited line being handed out, the console not ended. The
// decision whether to edit and a loaded library last for the process.
void reset_line_editor();
