// SPDX-License-Identifier: GPL-3.0-or-later
// The one-byte tokens of a compiled statement. Function codes share this number
// space: the code of a built-in function is its own token byte. Also the facts
// of the special functions' calls, which the compiler and the evaluator both
// read from here. Includes nothing of the program.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

enum token_byte : unsigned char {
    TK_PLUS = 2,             // binary + (a leading + too)
    ST_ELEMENT_ASSIGN = 7,   // first byte of an element assignment; consumes the target array's cell
    ST_ASSIGN = 8,           // first byte of an assignment; consumes nothing
    TK_CLOSE = 12,           // ) ] or }
    TK_COMMA = 13,           // comma inside brackets, or any comma outside assignments and special calls
    ST_CREATE_ARRAY = 18,    // first byte of a create or dimension statement; consumes the array's cell
    ST_REDIMENSION = 22,     // first byte of a redimension of an existing array; consumes its cell
    TK_DIVIDE = 39,          // /
    TK_ARG_SEP = 40,         // separator (and closing bracket) of a special function's arguments
    TK_LIST_SEP = 41,        // top-level comma of an assignment: separates value-list items
    TK_VALUE_SEP = 43,       // between subscripts and value of an element assignment (then 0)
    TK_OPERAND = 50,         // consumes the next operand cell as a value
    TK_TIMES = 58,           // *
    TK_NEGATE = 60,          // unary minus; pushed by the evaluator, never compiled
    TK_OPEN = 61,            // ( [ or {
    TK_POWER = 62,           // ^
    TK_ELEMENT = 63,         // consumes the next cell as an array; a subscript list follows
    TK_MINUS = 73,           // - (binary or unary)

    FN_ABS = 1,
    FN_ARCCOS = 3,
    FN_ARCSIN = 4,
    FN_ARCTAN = 5,
    FN_ARCTAN4 = 6,          // arctan4 and arctan_4
    FN_AVERAGE = 9,
    FN_LOG_B = 10,
    FN_CEIL = 11,
    FN_COS = 32,
    FN_COSEC = 33,
    FN_COTAN = 34,           // also the byte of a double quote copied from the text
    FN_DERIVE_LIST = 35,
    FN_DERIVATIVE_1 = 36,
    FN_DERIVATIVE_2 = 37,
    FN_DERIVATIVE = 38,
    FN_EXP = 42,
    FN_FLOOR = 44,
    FN_FRACTION = 45,
    FN_HYPCOS = 46,
    FN_HYPSIN = 47,
    FN_HYPTAN = 48,
    FN_IDENTITY = 49,
    FN_INTEG_A_SIMPSON = 51,
    FN_INTEG_LIST = 52,
    FN_LOG = 56,
    FN_MOD = 57,
    FN_LN = 59,
    FN_ROOT_INTHALF = 64,
    FN_ROOT_LININT = 65,
    FN_ROOT_MULLER = 66,
    FN_ROOT_NEWTON = 67,
    FN_ROOT_SECANT = 68,
    FN_ROUND = 69,
    FN_SEC = 70,
    FN_SIN = 71,
    FN_SQRT = 72,
    FN_SUM = 74,
    FN_TAN = 75,
};

// The bytes that leave an expression waiting for an operand.
constexpr bool is_operator_byte(unsigned char b) {
    return b == TK_PLUS || b == TK_COMMA || b == TK_DIVIDE || b == TK_TIMES || b == TK_OPEN ||
           b == TK_POWER || b == TK_MINUS;
}

// A special function: one whose arguments include an expression that a
// numerical method evaluates again and again. A call is compiled as the code
// byte, TK_OPEN, then the arguments, each ended by a TK_ARG_SEP (the last one
// stands for the closing bracket). The leading arguments are lone operands,
// each compiled as TK_OPERAND TK_ARG_SEP: the variable the method moves, and
// for derivative the order before it. The arguments after them are the ones
// the method evaluates (values, then the expression; root_newton's last one is
// the expression's derivative).
struct special_call_facts {
    unsigned char code;       // the function's FN_ byte
    int8_t arguments;         // arguments of a call
    int8_t leading_operands;  // lone operands at its start
    int16_t syntax_error;     // the error of a call without that shape
};

// One row per special function, in the order of the codes.
constexpr special_call_facts special_calls[] = {
    {FN_DERIVATIVE_1, 2, 1, 52},     // derivative_1(x, f)
    {FN_DERIVATIVE_2, 2, 1, 52},     // derivative_2(x, f)
    {FN_DERIVATIVE, 3, 2, 53},       // derivative(order, x, f)
    {FN_INTEG_A_SIMPSON, 4, 1, 54},  // integ_a_simpson(x, low, high, f)
    {FN_ROOT_INTHALF, 4, 1, 55},     // root_inthalf(x, low, high, f)
    {FN_ROOT_LININT, 4, 1, 55},      // root_linint(x, low, high, f)
    {FN_ROOT_MULLER, 4, 1, 55},      // root_muller(x, guess, step, f)
    {FN_ROOT_NEWTON, 4, 1, 55},      // root_newton(x, start, f, derivative of f)
    {FN_ROOT_SECANT, 4, 1, 55},      // root_secant(x, low, high, f)
};

namespace detail {

// special_call_rows[b]: the row of code b in `special_calls`, or -1.
constexpr std::array<int8_t, 256> special_call_rows = [] {
    std::array<int8_t, 256> rows{};
    rows.fill(-1);
    for (std::size_t k = 0; k < std::size(special_calls); ++k)
        rows[special_calls[k].code] = static_cast<int8_t>(k);
    return rows;
}();

constexpr bool special_calls_well_formed() {
    for (std::size_t k = 0; k < std::size(special_calls); ++k) {
        const special_call_facts& f = special_calls[k];
        if (k > 0 && !(special_calls[k - 1].code < f.code)) return false;
        if (f.leading_operands < 1 || f.leading_operands >= f.arguments) return false;
        if (f.syntax_error < 52 || f.syntax_error > 55) return false;
    }
    return true;
}
static_assert(special_calls_well_formed(), "one row per code, in order; leading operands and an expression; errors 52 to 55");

}  // namespace detail

// The facts of the special function with code `b`, or null for any other byte.
constexpr const special_call_facts* special_call(unsigned char b) {
    int row = detail::special_call_rows[b];
    return row < 0 ? nullptr : &special_calls[row];
}

constexpr bool is_special_function(unsigned char b) { return special_call(b) != nullptr; }

// How far a call's first evaluated argument lies from its code byte: past the
// code, TK_OPEN and the leading operands with their separators.
constexpr int evaluated_arguments_offset(const special_call_facts& f) { return 2 + 2 * f.leading_operands; }

// The arguments a call of the function with code `b` takes.
constexpr int function_arguments(unsigned char b) {
    if (const special_call_facts* f = special_call(b)) return f->arguments;
    switch (b) {
    case FN_ARCTAN4: case FN_LOG_B: case FN_MOD: case FN_DERIVE_LIST: case FN_INTEG_LIST:
        return 2;
    default:
        return 1;
    }
}

// Bytes that consume an operand cell when evaluated.
constexpr bool consumes_operand(unsigned char b) {
    return b == TK_OPERAND || b == TK_ELEMENT || b == ST_ELEMENT_ASSIGN || b == ST_CREATE_ARRAY ||
           b == ST_REDIMENSION;
}
