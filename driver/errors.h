// SPDX-License-Identifier: GPL-3.0-or-later
// The error convention of the whole program: the first failure stores its code
// in `error_code` and a detail text in `error_detail`; every caller tests
// `error_code` after each call that can fail and returns at once. Errors are
// set only through `set_error` (and, for the two callers that know better than
// the callee what failed, rewritten through `replace_error`); the report
// (driver/report) prints and clears them. This module includes nothing of the
// program: every other one may use it.
#pragma once

#include <cstdint>

constexpr int ERROR_DETAIL_SIZE = 512;  // room for a detail text and its terminator
constexpr int ERROR_COUNT = 70;         // codes 1 to 70 have messages
// Ctrl-C at a terminal stopped the statement under way (driver/signals).
constexpr int ERROR_INTERRUPTED = 58;

extern int16_t error_code;                   // 0 = no error, else 1 to 70
extern char error_detail[ERROR_DETAIL_SIZE];  // printed right after the message

// Records an error unless one is already pending; `format` (may be null) fills
// the detail.
void set_error(int code, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));

// Replaces the pending error's code and detail. For a caller that knows better
// than the operation it called what went wrong: integ_a_simpson gives its own
// syntax error for a limit that a root finder's helper reported as 55, and
// print_matrix names the matrix it could not open as printing does.
void replace_error(int code, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));

// Forgets the pending error and its detail. Called by the report once it has
// printed the error, by `compile_statement` as it starts (a compilation begins
// with no error), by the program's start, and by plot:, for which a point that
// cannot be evaluated is a gap and not the end of the command.
void clear_error();

// The message of a code, or null for a code outside 1 to 70.
const char* error_message(int code);
