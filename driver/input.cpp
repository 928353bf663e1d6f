// SPDX-License-Identifier: GPL-3.0-or-later
// The line reader: every source's lines, one at a time, into the line list and
// the statement's text. A line from a file or the console is what one fgets
// into a 101-byte buffer gives; a string gives its whole rest with a ';'
// appended.
#include "driver/input.h"

#include <array>
#include <cstring>

#include "commands/history.h"
#include "driver/errors.h"
#include "driver/line_editor.h"
#include "driver/signals.h"
#include "driver/text.h"

std::vector<line_record> line_list;
char statement_text[MAX_STATEMENT + 1] = "";
FILE* input_file = stdin;
std::string input_file_name;
const char* input_string = nullptr;
uint32_t line_counter = 1;
uint32_t statement_first_line_number = 0;
int16_t quit_requested = 0;
int16_t input_exhausted = 0;
int16_t statement_complete = 0;

namespace {

// The texts of freed lines, kept with their memory: the next lines are read
// into them without allocating. A few are enough for the lines of one
// statement.
constexpr std::size_t SPARE_TEXTS = 8;
std::array<std::string, SPARE_TEXTS> spare_texts;
std::size_t spare_count = 0;

std::string take_spare_text() {
    if (spare_count == 0) return std::string();
    return std::move(spare_texts[--spare_count]);
}

// Appends a LINE_TEXT line to the statement's text, or sets error 38 when the
// text would grow beyond 100 characters.
void append_statement_text(const line_record& line) {
    std::size_t have = std::strlen(statement_text);
    std::size_t add = line.text.size();
    if (have + add > MAX_STATEMENT && line.from_string && line.text.size() > MAX_STATEMENT + 1) {
        // A string whose rest runs on beyond one line's length: only its first
        // statement counts, since all after the first ';' is dropped anyway.
        add = line.text.find(';') + 1;
    }
    if (have + add > MAX_STATEMENT) {
        set_error(38);
        return;
    }
    std::memcpy(statement_text + have, line.text.data(), add);
    statement_text[have + add] = '\0';
}

// Reads one line into `text`: at most 100 characters from a file or the
// console, or the rest of the string with a ';' appended. False at the end.
bool next_line_text(std::string& text, bool* from_string) {
    *from_string = false;
    if (input_file) {
        char buffer[MAX_LINE + 1];
        // A console at a terminal is typed with the line editor, in the same pieces.
        bool edited = input_file == stdin && console_line_editing();
        if (edited ? !read_edited_piece(text) : !fgets_unlocked(buffer, sizeof buffer, input_file)) {
            check_for_signal();  // a signal interrupts the read: not the end of the input
            if (input_file == stdin)
                quit_requested = 1;
            else
                input_exhausted = 1;
            return false;
        }
        if (!edited) text.assign(buffer);
        return true;
    }
    if (!input_string) {
        input_exhausted = 1;
        return false;
    }
    text.assign(input_string);
    text.push_back(';');
    *from_string = true;
    const char* semicolon = std::strchr(input_string, ';');
    input_string = semicolon ? semicolon + 1 : nullptr;
    return true;
}

}  // namespace

line_record* read_line() {
    check_for_signal();
    statement_complete = 0;
    std::string text = take_spare_text();
    bool from_string;
    if (!next_line_text(text, &from_string)) return nullptr;
    if (line_list.empty()) statement_text[0] = '\0';
    line_list.emplace_back();
    line_record& line = line_list.back();
    line.text = std::move(text);
    line.from_string = from_string;
    line.line_number = line_counter++;
    if (history_file) std::fputs(line.text.c_str(), history_file);
    if (line.text.find(';') != std::string::npos) statement_complete = 1;
    const char* c = line.text.c_str();
    while (is_white(static_cast<unsigned char>(*c))) ++c;
    if (*c == '\0' || *c == ';') {
        line.kind = LINE_BLANK;
    } else {
        line.kind = LINE_TEXT;
        append_statement_text(line);
    }
    return &line;
}

void free_line_list() {
    for (line_record& line : line_list)
        if (spare_count < SPARE_TEXTS) spare_texts[spare_count++] = std::move(line.text);
    line_list.clear();
}

void reset_input() {
    line_list.clear();
    for (std::string& text : spare_texts) std::string().swap(text);
    spare_count = 0;
    statement_text[0] = '\0';
    input_file = stdin;
    input_file_name.clear();
    input_string = nullptr;
    line_counter = 1;
    statement_first_line_number = 0;
    quit_requested = 0;
    input_exhausted = 0;
    statement_complete = 0;
}
