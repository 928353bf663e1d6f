// SPDX-License-Identifier: GPL-3.0-or-later
// Text helpers for everything that reads statement text, and the language's
// line and statement limits. Includes nothing of the program.
#pragma once

#include <string>

constexpr int MAX_LINE = 100;       // characters one read takes from a file or the console
constexpr int MAX_STATEMENT = 100;  // characters of one statement's joined text

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_white(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The letters A-Z lower-cased; every other byte as it is.
constexpr char to_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Removes leading and trailing white space in place.
void trim_blanks(char* text);
void trim_blanks(std::string& text);
// Lower-cases the letters A-Z in place; returns the text.
char* to_lower_text(char* text);
std::string& to_lower_text(std::string& text);
