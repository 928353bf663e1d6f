// The matrix product. Operand 1 is m x n (a one-dimensional one is a column,
// n = 1), operand 2 is k x p (a one-dimensional one is a column too, p = 1).
// The loops run row r, then j, then column c, so that both operands and the
// result are walked row by row; every result element still receives its terms
// in ascending j, each as sum = a * b + sum starting from 0, so the value is the
// same as that of the plain triple loop.
#include "arith/matrix_product.h"

#include <cmath>
#include <cstdint>

#include "arith/nan_order.h"
#include "driver/errors.h"
#include "eval/machine.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// Which NaN an element of the product carries depends on how the compiled
// loops of matrix_product apply their operands, so an element that came out
// NaN is computed again term by term in the written order, sum = a * b + sum
// over ascending j from 0, with the NaN rule of arith/nan_order.h. Whether an
// element is NaN does not depend on that order, so the others stand; a
// product without NaNs costs one pass over the result.
void recompute_nan_elements(const double* x, const double* y, double* result, uint32_t m, uint32_t n, uint32_t p) {
    for (uint32_t r = 0; r < m; ++r) {
        const double* row = x + std::size_t{r} * n;
        double* sums = result + std::size_t{r} * p;
        for (uint32_t c = 0; c < p; ++c) {
            if (!std::isnan(sums[c])) continue;
            double sum = 0.0;
            for (uint32_t j = 0; j < n; ++j)
                sum = ordered_add(ordered_multiply(row[j], y[std::size_t{j} * p + c]), sum);
            sums[c] = sum;
        }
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
    storage_handle left = open_storage(a, storage_mode::read);
    if (error_code) return nullptr;
    storage_handle right = open_storage(b, storage_mode::read);
    if (error_code) return nullptr;
    storage_handle product = open_storage(result, storage_mode::update);
    if (error_code) return nullptr;
    const double* x = left.data;
    const double* y = right.data;
    // The result starts as zeros, so each of its rows is the row of sums.
    for (uint32_t r = 0; r < m; ++r) {
        double* sums = product.data + std::size_t{r} * p;
        const double* row = x + std::size_t{r} * n;
        for (uint32_t j = 0; j < n; ++j) {
            double factor = row[j];
            const double* column_terms = y + std::size_t{j} * p;
            for (uint32_t c = 0; c < p; ++c) sums[c] = factor * column_terms[c] + sums[c];
        }
    }
    recompute_nan_elements(x, y, product.data, m, n, p);
    return result;
}
