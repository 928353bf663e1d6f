// SPDX-License-Identifier: GPL-3.0-or-later
// Trimming and lower-casing in place.
#include "driver/text.h"

#include <cstring>

// The forward scan needs no length check, since the terminating NUL is not white.
void trim_blanks(char* text) {
    char* start = text;
    while (is_white(static_cast<unsigned char>(*start))) ++start;
    std::size_t n = std::strlen(start);
    while (n > 0 && is_white(static_cast<unsigned char>(start[n - 1]))) --n;
    // The two ranges can overlap, hence memmove; " ab " moves 2 bytes down by one, and the
    // terminator is written separately.
    std::memmove(text, start, n);
    text[n] = '\0';
}

void trim_blanks(std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && is_white(static_cast<unsigned char>(text[start]))) ++start;
    // The backward scan stops at start, so an all-blank text gives end == start and becomes empty.
    std::size_t end = text.size();
    while (end > start && is_white(static_cast<unsigned char>(text[end - 1]))) --end;
    text = text.substr(start, end - start);
}

char* to_lower_text(char* text) {
    for (char* c = text; *c; ++c) *c = to_lower_char(*c);
    return text;
}

std::string& to_lower_text(std::string& text) {
    for (char& c : text) c = to_lower_char(c);
    return text;
}
