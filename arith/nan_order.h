// SPDX-License-Identifier: GPL-3.0-or-later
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
// Every + and * whose operands may both be NaN goes through these. The result
// is computed before the test, so that a loop of them still vectorises (a
// compare and a blend per vector); the compiler cannot fold the test away
// without fast-math.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

inline double ordered_add(double a, double b) {
    double sum = a + b;
    return std::isnan(a) ? a : sum;
}

inline double ordered_multiply(double a, double b) {
    double product = a * b;
    return std::isnan(a) ? a : product;
}

// r[k] = ordered_add(x[k], y[k]) for k below n. Without a blend instruction
// (the portable program) the select would cost a third of the loop, so the
// sums are formed at full speed and formed again in order only when one of
// them is no finite number: sum - sum is +0, all bits zero, for a finite sum.
inline void add_in_order(const double* x, const double* y, double* r, uint32_t n) {
    uint64_t not_finite = 0;
    for (uint32_t k = 0; k < n; ++k) {
        double sum = x[k] + y[k];
        r[k] = sum;
        not_finite |= std::bit_cast<uint64_t>(sum - sum);
    }
    if (!not_finite) return;
    for (uint32_t k = 0; k < n; ++k) r[k] = ordered_add(x[k], y[k]);
}
