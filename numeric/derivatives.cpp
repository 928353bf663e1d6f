// SPDX-License-Identifier: GPL-3.0-or-later
// Derivatives. The variable's element 0 is moved to the neighbouring points and
// given back its value when the computation succeeds; after a failure it keeps
// the last value written. Sums and products of two values that may both be
// NaNs keep the written order (arith/nan_order.h).
#include "numeric/derivatives.h"

#include "arith/nan_order.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "eval/stacks.h"
#include "eval/special_calls.h"
#include "numeric/method_parameters.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// f evaluated with the variable as it is now.
double evaluate_here(const unsigned char* code, operand_cell* first, bool single) {
    operand_cell* cursor;
    return evaluate_value(code, first, &cursor, single);
}

matrix* single_value(double v) {
    matrix* m = register_temporary(make_single_value(0.0));
    if (m) set_first_element(m, v);
    return error_code ? nullptr : m;
}

}  // namespace

void central_differences(const unsigned char* code, matrix* x, double h, operand_cell* first, unsigned char function,
                         double* d1, double* d2) {
    if (x->element_count != 1) {
        set_error(49);
        return;
    }
    double x0 = first_element(x);
    double f0 = 0.0, f_plus = 0.0, f_minus = 0.0;
    if (!error_code) f0 = evaluate_here(code, first, true);
    if (!error_code) {
        set_first_element(x, ordered_add(x0, h));
        f_plus = evaluate_here(code, first, false);
    }
    if (!error_code) {
        set_first_element(x, x0 - h);
        f_minus = evaluate_here(code, first, false);
    }
    if (!error_code) {
        // The first and the second central difference quotients.
        if (function == FN_DERIVATIVE_1)
            *d1 = ((f_plus - f_minus) / 2.0) / h;
        else
            *d2 = (ordered_add(f_plus - 2.0 * f0, f_minus) / h) / h;
    }
    set_first_element(x, x0);
}

matrix* derivative_result(unsigned char function, double d1, double d2) {
    return single_value(function == FN_DERIVATIVE_1 ? d1 : d2);
}

matrix* forward_derivative(const unsigned char* code, matrix* order, matrix* x, operand_cell* first) {
    double n = first_element(order);
    if (error_code) return nullptr;
    if (n != 0.0 && n != 1.0 && n != 2.0) {
        set_error(9, "[%G]", n);
        return nullptr;
    }
    if (x->element_count != 1) {
        set_error(49);
        return nullptr;
    }
    double step = method_value(fund_der_delta);
    double x0 = first_element(x);
    double v = 0.0, f0 = 0.0, f1 = 0.0;
    if (!error_code) v = f0 = evaluate_here(code, first, true);
    if (!error_code && n >= 1.0) {
        set_first_element(x, ordered_add(x0, step));
        f1 = evaluate_here(code, first, false);
        v = (f1 - f0) / step;
    }
    if (!error_code && n >= 2.0) {
        // (f2 - 2 f1 + f0) / H^2, from the two forward quotients.
        set_first_element(x, ordered_add(2.0 * step, x0));
        double f2 = evaluate_here(code, first, false);
        v = ((f2 - f1) / step - v) / step;
    }
    set_first_element(x, x0);
    if (error_code) return nullptr;
    return single_value(v);
}

void derive_list(eval_state& state) {
    matrix* y = pop_operand(state);
    if (error_code) return;
    double h = pop_step_value(state);
    if (error_code) return;
    if (y->element_count < 3) {
        set_error(48);
        return;
    }
    matrix* result = make_work_matrix(y);
    if (error_code) return;
    whole_elements source(y, storage_mode::read);
    if (error_code) return;
    whole_elements target(result, storage_mode::update);
    if (error_code) return;
    const double* v = source.data;
    double* r = target.data;
    uint32_t m = y->element_count;
    // Central differences inside, the three-point one-sided formulas at the ends.
    for (uint32_t i = 1; i + 1 < m; ++i) r[i] = ((v[i + 1] - v[i - 1]) / 2.0) / h;
    r[0] = ((2.0 * v[1] - 1.5 * v[0]) - 0.5 * v[2]) / h;
    r[m - 1] = ordered_add(1.5 * v[m - 1] - 2.0 * v[m - 2], 0.5 * v[m - 3]) / h;
    target.write_back();
    if (error_code) return;
    push_operand(state, result);
}
