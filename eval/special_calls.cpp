// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising a special call in a code string, handing its pieces to the
// numerical method, and moving the scan past the whole call. A call's arguments
// are separated, and its bracket closed, by TK_ARG_SEP bytes.
#include "eval/special_calls.h"

#include "compiler/compiled_statement.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "numeric/derivatives.h"
#include "numeric/integration.h"
#include "numeric/method_parameters.h"
#include "numeric/roots.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// Whether the list from `cell` on holds `n` cells.
bool has_cells(const operand_cell* cell, int n) {
    for (; n > 0; --n, cell = cell->next.get())
        if (!cell) return false;
    return true;
}

// Whether the call at `position` has all its separators before the end of the
// code. (Inside an assignment the compiler does not count arguments.)
bool call_is_complete(const unsigned char* code, int position, int needed) {
    int depth = 0;
    for (int i = position + 1; code[i]; ++i) {
        if (code[i] == TK_CLOSE) --depth;
        if (code[i] == TK_OPEN) ++depth;
        if (depth <= 1 && code[i] == TK_ARG_SEP && --needed == 0) return true;
    }
    return false;
}

void skip_special_arguments(const unsigned char* code, int* position, operand_cell** cursor, int n) {
    int depth = 0;
    while (n > 0) {
        unsigned char b = code[++*position];
        if (b == TK_CLOSE) --depth;
        if (consumes_operand(b) && *cursor) *cursor = (*cursor)->next.get();
        if (b == TK_OPEN) ++depth;
        if (depth <= 1 && b == TK_ARG_SEP) --n;
    }
}

}  // namespace

void call_special_function(const unsigned char* code, int* position, operand_cell** cursor, eval_state& state) {
    unsigned char function = code[*position];
    const special_call_facts& call = *special_call(function);
    operand_cell* first = *cursor;
    if (!call_is_complete(code, *position, call.arguments) || !has_cells(first, call.leading_operands)) {
        set_error(call.syntax_error);
        return;
    }
    // The evaluated arguments, their code and their first operand cell, after
    // the leading operands.
    const unsigned char* arguments = code + *position + evaluated_arguments_offset(call);
    operand_cell* rest = first;
    for (int k = 0; k < call.leading_operands; ++k) rest = rest->next.get();
    matrix* result = nullptr;
    switch (function) {
    case FN_DERIVATIVE_1:
    case FN_DERIVATIVE_2: {
        double d1 = 0.0, d2 = 0.0;
        central_differences(arguments, first->value, method_value(der_delta), rest, function, &d1, &d2);
        if (error_code) return;
        result = derivative_result(function, d1, d2);
        break;
    }
    case FN_DERIVATIVE:
        result = forward_derivative(arguments, first->value, first->next->value, rest);
        break;
    case FN_INTEG_A_SIMPSON: result = integ_a_simpson(first->value, arguments, rest); break;
    case FN_ROOT_INTHALF: result = root_inthalf(first->value, arguments, rest); break;
    case FN_ROOT_LININT: result = root_linint(first->value, arguments, rest); break;
    case FN_ROOT_MULLER: result = root_muller(first->value, arguments, rest); break;
    case FN_ROOT_NEWTON: result = root_newton(first->value, arguments, rest); break;
    case FN_ROOT_SECANT: result = root_secant(first->value, arguments, rest); break;
    default: set_error(18); return;
    }
    skip_special_arguments(code, position, cursor, call.arguments);
    if (!error_code) push_operand(state, result);
}

double evaluate_value(const unsigned char* code, operand_cell* first, operand_cell** cursor, bool single) {
    std::size_t mark = temporary_mark();
    matrix* value = evaluate_expression(code, first, cursor);
    if (error_code) return 0.0;
    if (single && value->element_count != 1) {
        set_error(49);
        return 0.0;
    }
    double x = first_element(value);
    free_temporaries_from(mark);
    return x;
}

double evaluate_at_point(matrix* variable, double x, const unsigned char* code, operand_cell* first) {
    set_first_element(variable, x);
    if (error_code) return 0.0;
    operand_cell* cursor;
    return evaluate_value(code, first, &cursor, true);
}

void evaluate_argument(double* result, const unsigned char** position, operand_cell** cursor) {
    double x = evaluate_value(*position, *cursor, cursor, true);
    if (error_code) return;
    *result = x;
    const unsigned char* q = *position;
    while (*q && *q != TK_ARG_SEP) ++q;
    if (!*q) {
        set_error(55);
        return;
    }
    *position = q + 1;
}
