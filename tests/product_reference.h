// SPDX-License-Identifier: GPL-3.0-or-later
// What the calculator's matrix product is held against, by its unit tests and
// its benchmark: the plain triple loop over row-major arrays, and operand
// values that round in every operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Values in [-1, 1) with full 53-bit mantissas, so that every product and sum
// rounds and a change in the order of operations shows in the result.
inline std::vector<double> rounding_values(std::size_t count, uint64_t seed) {
    std::vector<double> values(count);
    for (double& x : values) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        x = static_cast<double>(seed >> 11) * 0x1p-52 - 1.0;
    }
    return values;
}

// One term of the plain loop: sum = a * b + sum.
struct plain_term {
    double operator()(double a, double b, double sum) const { return a * b + sum; }
};

// The plain triple loop: c = a b for a m x n and b n x p, row i, column j,
// then k with sum = term(a, b, sum) from sum = 0.
template <class term_rule = plain_term>
void plain_product(const double* a, const double* b, double* c, uint32_t m, uint32_t n, uint32_t p,
                   term_rule term = {}) {
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t j = 0; j < p; ++j) {
            double sum = 0.0;
            for (uint32_t k = 0; k < n; ++k) sum = term(a[std::size_t{i} * n + k], b[std::size_t{k} * p + j], sum);
            c[std::size_t{i} * p + j] = sum;
        }
}
