// SPDX-License-Identifier: GPL-3.0-or-later
// The line reader: every source's lines, one at a time, into the line list and
// the statement's text. A line from a file or the console is what one fgets
// into a 101-byte buffer gives; a string gives its whole rest with a ';'
// appended.
#include "driver/input.h"

#include <array>
#include <cstring>
#include <stdio_ext.h>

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
int16_t sources_interrupted = 0;
long long input_file_end = -1;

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

// An interrupt taken by the reader: error 58 (which the console loop drops
// without a report while a statement is typed). A console read it cut short
// may be tried again.
bool interrupted_read() {
    if (input_file == stdin) clearerr_unlocked(stdin);
    set_error(ERROR_INTERRUPTED);
    return false;
}

// The first line of a statement file, "#!" and the program that runs the file
// as a script: skipped, all its pieces, with its number counted.
bool skip_script_line(char* buffer, int size) {
    if (input_file == stdin || line_counter != 1 || std::strncmp(buffer, "#!", 2) != 0) return false;
    while (!std::strchr(buffer, '\n') && fgets_unlocked(buffer, size, input_file)) {
    }
    ++line_counter;
    return true;
}

// One piece of a file or the console through fgets; false at the end.
bool read_file_piece(char* buffer, int size) {
    if (input_file_end >= 0 && ftello(input_file) >= input_file_end) return false;
    if (!fgets_unlocked(buffer, size, input_file)) return false;
    if (skip_script_line(buffer, size)) return fgets_unlocked(buffer, size, input_file) != nullptr;
    return true;
}

// Reads one line into `text`: at most 100 characters from a file or the
// console, or the rest of the string with a ';' appended. False at the end.
bool next_line_text(std::string& text, bool* from_string) {
    *from_string = false;
    statement_source_descriptor = input_file ? fileno(input_file) : -1;
    if (input_file) {
        char buffer[MAX_LINE + 1];
        // A console at a terminal is typed with the line editor, in the same pieces.
        bool edited = input_file == stdin && console_line_editing();
        if (edited ? !read_edited_piece(text) : !read_file_piece(buffer, sizeof buffer)) {
            // A signal interrupts the read: not the end of the input.
            check_for_signal();
            if (take_interrupt()) return interrupted_read();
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

// How much of a line the history file receives: a line from a file or the
// console exactly as read; a string line the part of the string the reader
// moved over (up to and including its first ';', or the rest with the ';'
// appended), so that the pieces of a string add up to the string once.
std::size_t transcript_length(const line_record& line) {
    return line.from_string ? line.text.find(';') + 1 : line.text.size();
}

}  // namespace

line_record* read_line() {
    check_for_signal();
    statement_complete = 0;
    if (take_interrupt()) {
        interrupted_read();
        return nullptr;
    }
    std::string text = take_spare_text();
    bool from_string;
    if (!next_line_text(text, &from_string)) return nullptr;
    if (line_list.empty()) statement_text[0] = '\0';
    line_list.emplace_back();
    line_record& line = line_list.back();
    line.text = std::move(text);
    line.from_string = from_string;
    line.line_number = line_counter++;
    history_write(line.text.data(), transcript_length(line));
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

void drop_typed_ahead() {
    drop_edited_line();
    __fpurge(stdin);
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
    sources_interrupted = 0;
    input_file_end = -1;
}
