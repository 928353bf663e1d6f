// SPDX-License-Identifier: GPL-3.0-or-later
// Operator dispatch and the element-by-element operators. Shape checks come
// before any result is made; the loops read operands and write results piece
// by piece through storage handles (store/storage.h), a piece being the
// elements themselves for matrices in memory and a buffer for the others. Where two NaNs meet, a + b gives a's and a scaled
// array keeps its element's, as arith/nan_order.h rules.
#include "arith/operators.h"

#include <cmath>

#include "arith/matrix_product.h"
#include "arith/nan_order.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

bool same_shape(const matrix* a, const matrix* b, const char* detail) {
    if (a->dim_count != b->dim_count) {
        set_error(11, "%s", detail);
        return false;
    }
    for (int k = 0; k < a->dim_count; ++k) {
        if (a->dims[k] != b->dims[k]) {
            set_error(13, "%s", detail);
            return false;
        }
    }
    return true;
}

// Result[i] = a[i] op b[i] over all elements: `loop` gets the element arrays
// of each piece and its count.
template <class Loop>
matrix* elementwise(matrix* a, matrix* b, Loop loop) {
    matrix* result = make_result_matrix(a);
    if (error_code) return nullptr;
    combine_elements(a, b, result, loop);
    return error_code ? nullptr : result;
}

matrix* scale_matrix(matrix* a, matrix* b) {
    matrix* array = a->element_count > 1 ? a : b;
    matrix* scalar = array == a ? b : a;
    matrix* result = make_result_matrix(array);
    if (error_code) return nullptr;
    double s = first_element(scalar);
    if (error_code) return nullptr;
    // Element times s. With s a number the product has one possible NaN, so
    // only a NaN s needs the ordered product (which keeps a NaN element).
    if (std::isnan(s)) {
        map_elements(array, result, [s](const double* x, double* r, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) r[i] = ordered_multiply(x[i], s);
        });
    } else {
        map_elements(array, result, [s](const double* x, double* r, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) r[i] = x[i] * s;
        });
    }
    return error_code ? nullptr : result;
}

}  // namespace

matrix* add_matrices(matrix* a, matrix* b) {
    if (!same_shape(a, b, " in addition")) return nullptr;
    return elementwise(a, b, add_in_order);
}

matrix* subtract_matrices(matrix* a, matrix* b) {
    if (!same_shape(a, b, " in subtraction")) return nullptr;
    return elementwise(a, b, [](const double* x, const double* y, double* r, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) r[i] = x[i] - y[i];
    });
}

matrix* divide_matrix(matrix* a, matrix* b) {
    if (b->element_count != 1) {
        set_error(12);
        return nullptr;
    }
    matrix* result = make_result_matrix(a);
    if (error_code) return nullptr;
    double d = first_element(b);
    if (error_code) return nullptr;
    if (d == 0.0) {
        set_error(5);
        return nullptr;
    }
    if (a == b) {
        set_first_element(result, 1.0);
        return error_code ? nullptr : result;
    }
    map_elements(a, result, [d](const double* x, double* r, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) r[i] = x[i] / d;
    });
    return error_code ? nullptr : result;
}

matrix* multiply_matrices(matrix* a, matrix* b) {
    if (a->dim_count > 2 || b->dim_count > 2) {
        set_error(15, "with more than 2 dimensions");
        return nullptr;
    }
    if (a->element_count == 1 || b->element_count == 1) return scale_matrix(a, b);
    return matrix_product(a, b);
}

matrix* raise_power(matrix* a, matrix* b) {
    if (a->element_count != 1 || b->element_count != 1) {
        set_error(47);
        return nullptr;
    }
    matrix* result = make_work_matrix(a);
    if (error_code) return nullptr;
    double base = first_element(a);
    double exponent = a == b ? base : first_element(b);
    if (error_code) return nullptr;
    set_first_element(result, std::pow(base, exponent));
    return error_code ? nullptr : result;
}

void apply_operator(eval_state& state) {
    unsigned char op = pop_operator(state);
    if (error_code || op == TK_OPEN) return;
    matrix* right = pop_operand(state);
    if (error_code) return;
    matrix* result;
    if (op == TK_NEGATE) {
        result = negate_matrix(right);
    } else {
        matrix* left = pop_operand(state);
        if (error_code) return;
        switch (op) {
        case TK_PLUS: result = add_matrices(left, right); break;
        case TK_MINUS: result = subtract_matrices(left, right); break;
        case TK_TIMES: result = multiply_matrices(left, right); break;
        case TK_DIVIDE: result = divide_matrix(left, right); break;
        case TK_POWER: result = raise_power(left, right); break;
        default:
            set_error(18, " [op-code %u]", static_cast<unsigned>(op));
            return;
        }
    }
    if (error_code) return;
    push_operand(state, result);
}
