// SPDX-License-Identifier: GPL-3.0-or-later
// The banner, print:, the number format commands, the date and time, and the
// variable structure and list displays. Every line goes to the console and to
// the open history file.
#include "commands/info.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commands/info_format.h"
#include "commands/version.h"
#include "compiler/compiler.h"
#include "compiler/name_tables.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/text.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/output.h"
#include "store/storage.h"

namespace {

// A banner line as stored: the texts one after the other, every character
// with its high bit set.
template <std::size_t... N>
consteval std::array<unsigned char, (0 + ... + (N - 1))> banner_line(const char (&... texts)[N]) {
    // Each `N` counts its literal's terminating zero, so the size adds up `N - 1` and no
    // terminator is stored: "Version " and a four-character version give 8 + 4 = 12 bytes.
    std::array<unsigned char, (0 + ... + (N - 1))> line{};
    std::size_t n = 0;
    auto append = [&](const char* text, std::size_t length) {
        // Setting the high bit turns 'Q' (0x51) into 0xD1; `center_line` masks with 127 to get the
        // character back, so the two must change together.
        for (std::size_t i = 0; i < length; ++i) line[n++] = static_cast<unsigned char>(text[i] | 0x80);
    };
    (append(texts, N - 1), ...);
    return line;
}

constexpr auto banner_1 = banner_line("QUENTARO");
constexpr auto banner_2 = banner_line("Version ", quentaro_version);
constexpr auto banner_3 = banner_line("Engineering calculus");
constexpr auto banner_4 = banner_line("for the console.");
constexpr auto banner_5 = banner_line("(c) Quentaro team 2026");
static_assert(banner_2.size() == 12, "the version line holds 12 characters: a version of four, such as 1.00");
static_assert(banner_1.size() == 8 && banner_3.size() == 20 && banner_4.size() == 16 && banner_5.size() == 22);

// Centres a line in 80 columns.
template <std::size_t N>
void center_line(const std::array<unsigned char, N>& line) {
    // Half the line goes left of column 40: 8 characters get 40 - 4 = 36 blanks, 20 get 30. A line
    // of 80 or more gets none.
    for (int blanks = 40 - static_cast<int>(N) / 2; blanks > 0; --blanks) out_char(' ');
    for (unsigned char c : line) out_char(static_cast<char>(c & 127));
    out_newline();
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The integer at `text` as the C library's atoi reads it, kept in 16 bits.
int16_t read_int16(const char* text) { return static_cast<int16_t>(std::atoi(text)); }

// Copies the next item of a print: argument into `statement_text`; moves `*i`
// to the separator that ended it. Error 56 for an unbalanced closing bracket,
// 38 for an item too long to be a statement.
void take_print_item(const char* argument, std::size_t* i) {
    std::size_t start = *i;
    int depth = 0;
    std::size_t p = start;
    for (; argument[p]; ++p) {
        char c = argument[p];
        // A comma inside brackets belongs to the item, so `a[1,2],b` is cut at the second comma
        // only. A quote or a semicolon ends the item at any depth, and a bracket still open then
        // is not reported here.
        if (c == '"' || c == ';' || (c == ',' && depth == 0)) break;
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (--depth < 0) {
                set_error(56);
                return;
            }
        }
    }
    *i = p;
    std::size_t length = p - start;
    // Checked before the copy, since `statement_text` is a shared buffer of fixed size.
    if (length > MAX_STATEMENT) {
        set_error(38);
        return;
    }
    std::memcpy(statement_text, argument + start, length);
    statement_text[length] = '\0';
    trim_blanks(statement_text);
}

// Compiles, evaluates and shows the item in `statement_text`.
void print_item() {
    auto statement = compile_statement(statement_text);
    if (error_code || !statement) return;
    // A statement with a target is refused before it is evaluated, so print: takes expressions
    // only.
    if (statement->target) {
        set_error(4);
        return;
    }
    operand_cell* cursor;
    matrix* value = evaluate_expression(statement->code.get(), statement->operands.get(), &cursor);
    if (error_code) return;
    // A single number stays on the current line, next to the texts and numbers before it; anything
    // else starts on a line of its own.
    if (value->element_count == 1) {
        out_number(first_element(value));
    } else {
        out_newline();
        print_matrix(value);
    }
    // Comes after the display, which still reads `value`.
    free_temporaries();
}

}  // namespace

void show_version() {
    out_string("\n\n\n");
    center_line(banner_1);
    center_line(banner_2);
    center_line(banner_3);
    center_line(banner_4);
    center_line(banner_5);
    out_string("\n\n\n");
}

// Goes through the argument from left to right, alternating between quoted texts and expressions.
// In `"x=", x` the text is shown, the empty item before the comma shows nothing, the comma is
// skipped and then `x` is evaluated. The first error stops the loop, but what was already shown
// stays and the line is still ended.
void print_command(const char* argument) {
    std::size_t i = 0;
    while (argument[i]) {
        if (argument[i] == '"') {
            const char* text = argument + i + 1;
            // A quoted text has no escapes: it runs to the next quote, or to the end of the
            // argument when there is none.
            const char* close = std::strchr(text, '"');
            std::size_t length = close ? static_cast<std::size_t>(close - text) : std::strlen(text);
            out_text(text, length);
            if (!close) break;
            i = static_cast<std::size_t>(close - argument) + 1;
            continue;
        }
        take_print_item(argument, &i);
        if (error_code) break;
        if (statement_text[0]) {
            print_item();
            // `print_item` returns early on an error without freeing, so this call must come
            // before the error check.
            free_temporaries();
            if (error_code) break;
        }
        // An opening quote is left in place for the next pass, which shows the text it begins.
        if (argument[i] == ',' || argument[i] == ';') ++i;
    }
    out_newline();
}

// Only the first letter or `$` counts, in either case: `fixed` selects F. With neither, the
// setting is left alone and just shown.
void set_outnum_type(const char* argument) {
    const char* p = argument;
    while (*p && !is_letter(*p) && *p != '$') ++p;
    if (*p == '$') {
        // The plus may stand anywhere after the `$`.
        std::strcpy(outnum_type, std::strchr(p + 1, '+') ? "$+" : "$");
    } else if (*p) {
        char letter = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 32) : *p;
        // Refused before `outnum_type` is touched, so the old setting survives error 32.
        if (letter != 'E' && letter != 'F' && letter != 'G' && letter != 'N') {
            set_error(32, "%c", letter);
            return;
        }
        outnum_type[0] = letter;
        outnum_type[1] = '\0';
    }
    out_format("_outnum_type = %s\n", outnum_type);
}

// Reads a width and then a precision, each optional: `12.5` sets 12 and 5, `8` sets the width
// only, and `.3` sets the precision only, because the first scan stops at the point. Without
// numbers the current values are shown.
void set_scale(const char* argument) {
    const char* p = argument;
    while (*p && !is_digit(*p) && *p != '-' && *p != '.') ++p;
    if (is_digit(*p) || *p == '-') {
        scale_width = read_int16(p);
        while (is_digit(*p) || *p == '-') ++p;
    }
    while (*p && !is_digit(*p)) ++p;
    if (*p) scale_precision = read_int16(p);
    if (scale_width > 20) scale_width = 20;
    if (scale_width < -20) scale_width = -20;
    // The unsigned comparison also catches a value that turned negative in 16 bits: 40000 is kept
    // as -25536, compares as 40000 and becomes 20.
    if (static_cast<uint16_t>(scale_precision) > 20) scale_precision = 20;
    out_format("_scale = %d %d\n", scale_width, scale_precision);
}

namespace {

// Shows the system clock, read as local time, in the given format.
void show_clock(void (*format)(const std::tm&, char*, std::size_t)) {
    // The clock is read once, so all the fields shown belong to the same moment.
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char line[64];
    format(local, line, sizeof line);
    out_string(line);
}

}  // namespace

void show_date() { show_clock(format_date); }
void show_time() { show_clock(format_time); }

void format_date(const std::tm& t, char* line, std::size_t size) {
    std::snprintf(line, size, "DATE: %d/%02d/%d\n", t.tm_mon + 1, t.tm_mday, t.tm_year);
}

// The hour is not padded, minutes and seconds are: 9:05:03.
void format_time(const std::tm& t, char* line, std::size_t size) {
    std::snprintf(line, size, "TIME: %d:%02d:%02d\n", t.tm_hour, t.tm_min, t.tm_sec);
}

void show_structure(const char* argument) {
    char name[MAX_NAME + 1];
    // Blanks before the name do not count toward its 21 characters.
    while (is_white(static_cast<unsigned char>(*argument))) ++argument;
    scan_name(argument, name);
    if (error_code) return;
    // Null is taken to mean that there are no variables at all. A node alone does not prove a
    // match, so `last_lookup_found` must be tested before the node's matrix is shown.
    var_node* node = find_variable(name);
    if (!node) {
        out_string("No variables found.\n");
        return;
    }
    if (!last_lookup_found) {
        out_format("Variable [%s] not found.\n", name);
        return;
    }
    const matrix& m = *node->value;
    out_format("found matrix = %s\n", m.name.get());
    out_format("memory overflow file = %s\n", m.overflow_file ? m.overflow_file.get() : "(null)");
    // The casts make the arguments match `%lu` and `%u` whatever the width of the fields.
    out_format("total elements = %lu\n", static_cast<unsigned long>(m.element_count));
    out_format("dimension count = %u\n", static_cast<unsigned>(m.dim_count));
    out_string("dimensions:");
    for (int k = 0; k < m.dim_count; ++k) out_format(" %lu", static_cast<unsigned long>(m.dims[k]));
    out_newline();
}

void show_list() {
    // Answered separately so that an empty list still shows a message.
    if (!variable_root) {
        out_string("No variables found.\n");
        return;
    }
    for_each_variable([](const matrix& m) { out_format("[%s]\n", m.name.get()); });
}
