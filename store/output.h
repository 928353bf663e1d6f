// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the calculator shows goes through these primitives: each writes
// its text to the console and then, while a history file is open, the same text
// to it. Also the number format settings and the printing of a whole matrix.
#pragma once

#include <cstdint>

struct matrix;

extern char outnum_type[3];     // "G", "E", "F", "N" (engineering), "$" or "$+"
extern int16_t scale_width;     // field width; negative left-aligns (-20 to 20)
extern int16_t scale_precision; // digits after the point (E, F, N) or significant digits (G)

void out_text(const char* text, std::size_t length);
void out_char(char c);
void out_newline();
void out_string(const char* text);
void out_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes to the console only, not to the history file.
void console_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes to the history file only, when one is open.
void history_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As at start-up: G format, width -14, precision 14.
void reset_number_format();
void out_number(double x);
void print_matrix(const matrix* m);
// Pushes everything written so far to its files (before another program runs).
// A history file that fails is error 25, as in `flush_history`.
void flush_output();
