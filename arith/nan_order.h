// Sums and products with a defined NaN. When both operands of + or * are NaNs
// (of different signs, say), the machine returns the NaN of its first source
// operand, and the compiler may swap the operands of these two commutative
// operations, differently in scalar code, in vectorised loops and in each
// program's code generation. The program's rule is the written order: in
// a + b and a * b a NaN a is the result; in every other case the machine's
// result is already unique (one NaN operand gives that NaN, an invalid
// operation on numbers gives the default NaN). - and / need no help: their
// operands are never swapped, and the first one's NaN wins.
//
// Every + and * whose operands may both be NaN goes through these two. The
// result is computed before the test, so that a loop of them still vectorises
// (a compare and a blend per vector); the compiler cannot fold the test away
// without fast-math.
#pragma once

#include <cmath>

inline double ordered_add(double a, double b) {
    double sum = a + b;
    return std::isnan(a) ? a : sum;
}

inline double ordered_multiply(double a, double b) {
    double product = a * b;
    return std::isnan(a) ? a : product;
}
