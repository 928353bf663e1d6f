// SPDX-License-Identifier: GPL-3.0-or-later
// The matrix product. Operand 1 is m x n (a one-dimensional one is a column,
// n = 1), operand 2 is k x p (a one-dimensional one is a column too, p = 1).
// The shape tests, the result and its storage are made here; the elements are
// formed by the kernels of arith/product_kernel.h, which give every result
// element its terms in ascending j, each as sum = a * b + sum starting from 0,
// so that its value is that of the plain triple loop; a NaN result is formed
// again here in the written order.
#include "arith/matrix_product.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "arith/nan_order.h"
#include "arith/product_kernel.h"
#include "driver/errors.h"
#include "driver/signals.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// Which NaN an element of the product carries depends on how the compiled
// kernels apply their operands, so a row that came out with a NaN is formed
// again from zeros in the written order, sum = a * b + sum over ascending j,
// with the NaN rule of arith/nan_order.h. Whether an element is NaN does not
// depend on that order, and a sum that ends as a number meets no NaN on its
// way, so the row's other elements come out the same. A product without NaNs
// costs one look at each result element, one with NaNs at most the same
// product once more, row by row; a pending signal is looked for after each
// row formed again.
void recompute_nan_rows(const double* x, const double* y, double* result, uint32_t m, uint32_t n, uint32_t p) {
    for (uint32_t r = 0; r < m; ++r) {
        double* sums = result + std::size_t{r} * p;
        if (std::none_of(sums, sums + p, [](double v) { return std::isnan(v); })) continue;
        const double* row = x + std::size_t{r} * n;
        std::fill(sums, sums + p, 0.0);
        for (uint32_t j = 0; j < n; ++j) {
            double factor = row[j];
            const double* column_terms = y + std::size_t{j} * p;
            for (uint32_t c = 0; c < p; ++c)
                sums[c] = ordered_add(ordered_multiply(factor, column_terms[c]), sums[c]);
        }
        if (interrupt_requested()) return;
    }
}

}  // namespace

matrix* matrix_product(matrix* a, matrix* b) {
    uint32_t m = a->dim_count == 2 ? a->dims[0] : a->element_count;
    uint32_t n = a->dim_count == 2 ? a->dims[1] : 1;
    uint32_t k = b->dim_count == 2 ? b->dims[0] : b->element_count;
    uint32_t p = b->dim_count == 2 ? b->dims[1] : 1;
    if (n != k) {
        set_error(15, "when operand 1 columns not = operand 2 rows");
        return nullptr;
    }
    if (uint64_t{m} * p > UINT32_MAX) {
        set_error(15, "with more than 4294967295 elements");
        return nullptr;
    }
    uint32_t dims[2] = {m, p};
    matrix* result = register_temporary(make_matrix(nullptr, 2, dims));
    if (error_code) return nullptr;
    whole_elements left(a, storage_mode::read);
    if (error_code) return nullptr;
    whole_elements right(b, storage_mode::read);
    if (error_code) return nullptr;
    whole_elements product(result, storage_mode::update);
    if (error_code) return nullptr;
    multiply_elements(left.data, right.data, product.data, m, n, p);
    if (error_code) return nullptr;
    recompute_nan_rows(left.data, right.data, product.data, m, n, p);
    if (error_code) return nullptr;
    product.write_back();
    return error_code ? nullptr : result;
}
