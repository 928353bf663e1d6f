// The one-byte tokens of a compiled statement. Function codes share this number
// space: the code of a built-in function is its own token byte.
#pragma once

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

// Functions whose arguments include an expression evaluated again and again.
constexpr bool is_special_function(unsigned char b) {
    return b == FN_DERIVATIVE_1 || b == FN_DERIVATIVE_2 || b == FN_DERIVATIVE || b == FN_INTEG_A_SIMPSON ||
           (b >= FN_ROOT_INTHALF && b <= FN_ROOT_SECANT);
}

// Bytes that consume an operand cell when evaluated.
constexpr bool consumes_operand(unsigned char b) {
    return b == TK_OPERAND || b == TK_ELEMENT || b == ST_ELEMENT_ASSIGN || b == ST_CREATE_ARRAY ||
           b == ST_REDIMENSION;
}
