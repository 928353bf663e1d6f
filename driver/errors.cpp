// SPDX-License-Identifier: GPL-3.0-or-later
// The error slot, the error messages and the functions that set, rewrite and
// clear the pending error.
#include "driver/errors.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

// Keeps the one pending error, a code with its detail text, and the table of messages. set_error
// and replace_error both store through record_error, but set_error leaves a pending error alone
// while replace_error overwrites it. The first failure therefore stays until it is replaced or
// cleared, and later failures cannot hide its cause.
int16_t error_code = 0;
char error_detail[ERROR_DETAIL_SIZE] = "";

namespace {

// Entry c - 1 is the message of code c; many end in a blank or '#' because a
// detail follows them. Codes 37 and 58 are not assigned. From 59 on: the data
// files of read array: and write array:, and the plots.
constexpr const char* error_messages[] = {
    "Adjacent operators not allowed",
    "Multi-element arrays not allowed in arctan_4 function",
    "= not valid while adding a column of values",
    "Assignment not valid in print: command",
    "Attempted divide by 0",
    "Constant used as a variable",
    "Attempt to end too many command structures",
    "Can not create array ",
    "Can not calculate derivative #",
    "Dimension is outside of array ",
    "Arrays have different number of dimensions",
    "Multi-element denominator in division",
    "Arrays have different dimensions",
    "Maximum permitted number of dimensions exceeded",
    "Can not calculate arrays ",
    "Too much data for array ",
    "Not enough data for array ",
    "Improperly formatted equation",
    "Too many equal signs",
    "Column add not properly terminated in input file",
    "Memory overflow file for ",
    "File not found: ",
    "Invalid usage of function or invalid function name",
    "Function has same sign at high and low values",
    "Can not open history file ",
    "Identity not calculable for given value",
    "Subscript not a single value",
    "Incomplete equation at end of file",
    "Out of memory in integral calculation",
    "Integration stack underflow",
    "Invalid command line parameter ",
    "Invalid _outnum_type ",
    "Iteration count error",
    "Last active character in line is invalid: ",
    "Array can not be the base for a logarithm",
    "Out of memory",
    "",
    "Maximum line legth exceeded",
    "Misplaced , ) ] or }",
    "Misplaced ( [ { or ,",
    "Variable name must be entered to left of =",
    "Array can not be the divisor in modulo division",
    "Calculator operand stack overflow",
    "Calculator operand stack underflow",
    "Calculator operator stack overflow",
    "Calculator operator stack underflow",
    "Multi-element array included in exponent calculation",
    "List must contain 3 or more elements for calculations",
    "Multi-element array included in special function",
    "Special restricted functions not allowed here",
    "Step must be a single value",
    "Syntax error in derivative function",
    "Syntax error in fundamental derivative",
    "Syntax error in integral function",
    "Syntax error in root function",
    "Unbalanced (), [], or {}",
    "Illegal variable name ",
    "Interrupted",
    "Can not read file ",
    "Bad number in data file ",
    "Ragged data in data file ",
    "No numbers in data file ",
    "Can not write file ",
    "Syntax error in file command: ",
    "Syntax error in plot command: ",
    "Variable not found: ",
    "Can not plot ",
    "Unknown plot file type ",
    "Can not start gnuplot ",
    "gnuplot failed ",
};
// The array takes its size from its rows, so a lost or added row stops the build here. Otherwise
// error_message could read past the end or never reach the last message.
static_assert(std::size(error_messages) == ERROR_COUNT);

constexpr bool messages_fit() {
    for (const char* m : error_messages) {
        int n = 0;
        while (m[n]) ++n;
        if (n > 59) return false;  // the message field holds 59 characters
    }
    return true;
}
static_assert(messages_fit());

// Both strings must end together, so a mere prefix fails: "Interrupt" differs at index 9, where
// the message has 'e' and the text its terminator.
constexpr bool message_is(int code, const char* text) {
    const char* m = error_messages[code - 1];
    int n = 0;
    while (m[n] && m[n] == text[n]) ++n;
    return m[n] == text[n];
}
// Ties the named code to its row. Adding a row above and removing one below would keep the count
// right but shift this message.
static_assert(message_is(ERROR_INTERRUPTED, "Interrupted"));

// Stores the code and formats the detail.
__attribute__((format(printf, 2, 0))) void record_error(int code, const char* format, va_list args) {
    error_code = static_cast<int16_t>(code);
    // A detail longer than 511 characters is cut and still terminated. Without a format the old
    // text must be emptied, or replace_error would leave the former error's detail beside the new
    // code.
    if (format)
        std::vsnprintf(error_detail, sizeof error_detail, format, args);
    else
        error_detail[0] = '\0';
}

}  // namespace

void set_error(int code, const char* format, ...) {
    // If scan_name has set 57, an error 8 from check_array_name after it is dropped, and 57 keeps
    // its detail.
    if (error_code) return;
    va_list args;
    va_start(args, format);
    record_error(code, format, args);
    va_end(args);
}

// The arguments must not point into error_detail, because vsnprintf writes there while it reads
// them.
void replace_error(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record_error(code, format, args);
    va_end(args);
}

void clear_error() {
    error_code = 0;
    error_detail[0] = '\0';
}

const char* error_message(int code) {
    // Code 0 gives null, while 37 is within range and gives an empty string, so a caller has to
    // expect both.
    if (code < 1 || code > ERROR_COUNT) return nullptr;
    return error_messages[code - 1];
}
