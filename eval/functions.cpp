// SPDX-License-Identifier: GPL-3.0-or-later
// Function application. The result is always a new temporary: shaped like the
// argument for the element-by-element functions and identity, a single value
// for sum and average. Values outside a function's domain give what the C
// library gives (nan, inf); no error is raised for them.
#include "eval/functions.h"

#include <cmath>

#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// The application under way: the argument whose elements are read, the result,
// and the single value of the other argument of arctan4, log_b and mod.
struct function_work {
    matrix* argument = nullptr;
    matrix* result = nullptr;
    double second_value = 0.0;
};

double fraction(double x) {
    if (std::floor(x) == x) return 0.0;
    if (x < 0.0) return -(std::ceil(x) - x);
    return -(std::floor(x) - x);
}

// Pops the arguments of the function `code`, checks them and makes the result.
bool prepare_function_arguments(unsigned char code, eval_state& state, function_work& work) {
    if (function_arguments(code) == 2) {  // arctan4, log_b, mod
        matrix* second = pop_operand(state);
        if (error_code) return false;
        matrix* first = pop_operand(state);
        if (error_code) return false;
        matrix* single;  // the argument that must be a single value
        if (code == FN_ARCTAN4) {
            if (first->element_count != 1 || second->element_count != 1) {
                set_error(2);
                return false;
            }
            single = first;
            work.argument = second;
        } else if (code == FN_LOG_B) {
            if (first->element_count != 1) {
                set_error(35);
                return false;
            }
            single = first;
            work.argument = second;
        } else {
            if (second->element_count != 1) {
                set_error(42);
                return false;
            }
            single = second;
            work.argument = first;
        }
        work.second_value = first_element(single);
        if (error_code) return false;
        work.result = make_result_matrix(work.argument);
        return !error_code;
    }
    work.argument = pop_operand(state);
    if (error_code) return false;
    if (code == FN_SUM || code == FN_AVERAGE)
        work.result = register_temporary(make_single_value(0.0));
    else if (code == FN_IDENTITY)
        work.result = make_work_matrix(work.argument);
    else  // element by element
        work.result = make_result_matrix(work.argument);
    return !error_code;
}

// The value of an element-by-element function, or false for a code that is no
// such function.
bool elementary(unsigned char code, double x, double second, double& y) {
    switch (code) {
    case FN_ABS: y = std::fabs(x); break;
    case FN_ARCCOS: y = std::acos(x); break;
    case FN_ARCSIN: y = std::asin(x); break;
    case FN_ARCTAN: y = std::atan(x); break;
    case FN_ARCTAN4: y = std::atan2(x == 0.0 ? 0.0 : x, second); break;  // -0 as +0: never -pi
    case FN_LOG_B: y = std::log(x) / std::log(second); break;
    case FN_CEIL: y = std::ceil(x); break;
    case FN_COS: y = std::cos(x); break;
    case FN_COSEC: y = 1.0 / std::sin(x); break;
    case FN_COTAN: y = std::cos(x) / std::sin(x); break;
    case FN_EXP: y = std::exp(x); break;
    case FN_FLOOR: y = std::floor(x); break;
    case FN_FRACTION: y = fraction(x); break;
    case FN_HYPCOS: y = std::cosh(x); break;
    case FN_HYPSIN: y = std::sinh(x); break;
    case FN_HYPTAN: y = std::tanh(x); break;
    case FN_LOG: y = std::log10(x); break;
    case FN_MOD: y = second == 0.0 ? 0.0 : std::fmod(x, second); break;
    case FN_LN: y = std::log(x); break;
    case FN_ROUND: y = std::floor(x + 0.5); break;
    case FN_SEC: y = 1.0 / std::cos(x); break;
    case FN_SIN: y = std::sin(x); break;
    case FN_SQRT: y = std::sqrt(x); break;
    case FN_TAN: y = std::tan(x); break;
    default: return false;
    }
    return true;
}

// s + x[0] + x[1] + ... + x[n - 1], added in that order. Not inlined into
// the piece loop, where the running sum would live in memory (it is shared
// with the caller) and be stored and loaded again between the additions.
[[gnu::noinline]] double add_up(double s, const double* x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) s = s + x[i];
    return s;
}

// The sum of all elements in ascending order, s = s + x from 0. In s = s + x
// a NaN s is the result (arith/nan_order.h), so a sum that ends as a NaN is
// the first NaN of the partial sums: a piece whose sum turns into a NaN is
// summed again from its start up to there, and the rest is not read.
double sum_of_elements(const matrix* argument) {
    double s = 0.0;
    visit_elements(argument, [&s](const double* x, uint32_t, uint32_t n) {
        double sum = add_up(s, x, n);
        if (!std::isnan(sum)) {
            s = sum;
            return true;
        }
        for (uint32_t i = 0; i < n && !std::isnan(s); ++i) s = s + x[i];
        return false;
    });
    return s;
}

// The unit matrix: 1 where the row is the column, else 0, written in order.
void identity(const matrix* argument, matrix* result) {
    if (argument->dim_count > 2 || (argument->dim_count == 2 && argument->dims[0] != argument->dims[1]) ||
        (argument->dim_count == 1 && argument->dims[0] != 1)) {
        set_error(26);
        return;
    }
    // Linear index k is on the diagonal when k is a multiple of size + 1.
    uint64_t step = uint64_t{result->dims[0]} + 1;
    storage_handle target = open_storage(result, storage_mode::update);
    if (error_code) return;
    for_each_piece(result->element_count, [&](uint32_t first, uint32_t count) {
        double* r = target.piece_room(first);
        if (error_code) return false;
        for (uint32_t i = 0; i < count; ++i) r[i] = (first + i) % step == 0 ? 1.0 : 0.0;
        target.write_piece(first, count);
        return true;
    });
}

void compute_function(unsigned char code, function_work& work) {
    const matrix* argument = work.argument;
    if (code == FN_SUM || code == FN_AVERAGE) {
        double s = sum_of_elements(argument);
        if (error_code) return;
        if (code == FN_AVERAGE) s = s / static_cast<double>(argument->element_count);
        set_first_element(work.result, s);
        return;
    }
    if (code == FN_IDENTITY) {
        identity(argument, work.result);
        return;
    }
    double y;
    if (!elementary(code, 0.0, work.second_value, y)) {
        set_error(18);
        return;
    }
    double second = work.second_value;
    map_elements(argument, work.result, [code, second](const double* x, double* r, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) elementary(code, x[i], second, r[i]);
    });
}

}  // namespace

void apply_function(eval_state& state) {
    unsigned char code = state.operator_stack[state.operator_top];
    function_work work;
    if (!prepare_function_arguments(code, state, work)) return;
    compute_function(code, work);
    if (error_code) return;
    pop_operator(state);
    push_operand(state, work.result);
}
