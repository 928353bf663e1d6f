// SPDX-License-Identifier: GPL-3.0-or-later
// The arguments of the data-file and plot commands: the text after the
// phrase's colon up to a ';', trimmed; its division at a keyword; the variable
// it names; and the text of a value as data files and plots hold it.
#pragma once

#include <string>

#include "compiler/name_tables.h"

struct matrix;

// The longest text `value_text` gives ("-2.2250738585072014e-308").
constexpr int VALUE_TEXT_SIZE = 24;

// The argument as the commands take it: up to its first ';', without the
// blanks around it.
std::string command_argument(const char* argument);

// Splits `text` at the first `keyword` (in any case, a blank on each side of
// it) into what stands before it and after it, both trimmed. False when the
// keyword is not there or either side is empty.
bool split_at_keyword(const std::string& text, const char* keyword, std::string& before, std::string& after);

// The variable name that `text` is, cut at 21 characters as every name is.
// Error 57 when it holds a character no name may hold.
void scan_whole_name(const std::string& text, char name[MAX_NAME + 1]);

// The argument "NAME KEYWORD FILE" of read array: and write array:, split into
// the scanned name and the file name. Error 64 with `form` in the detail when
// the keyword or either side is missing, 57 for a bad name.
void scan_name_and_file(const char* argument, const char* keyword, const char* form, char name[MAX_NAME + 1],
                        std::string& file);

// The variable of that name, or null with error 66.
matrix* existing_variable(const char* name);

// Writes the shortest text that reads back as x, bit for bit ("inf", "-inf",
// "nan", "-nan" for the values that are no number); returns the end.
char* value_text(char* out, double x);
