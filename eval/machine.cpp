// SPDX-License-Identifier: GPL-3.0-or-later
// The scan of a code string, the precedence rules, brackets, commas, unary
// minus, element references and array declarations.
// Operators go to `apply_operator`, built-in functions to `apply_function`,
// special functions to `call_special_function`.
#include "eval/machine.h"

#include "arith/operators.h"
#include "compiler/compiled_statement.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/signals.h"
#include "eval/functions.h"
#include "eval/special_calls.h"
#include "eval/stacks.h"
#include "numeric/derivatives.h"
#include "numeric/integration.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// The bytes that end the scan of a code string.
bool ends_scan(unsigned char b) { return b == 0 || b == TK_VALUE_SEP || b == TK_ARG_SEP; }

bool on_top(const eval_state& state, unsigned char b) {
    return state.operator_top >= 0 && state.operator_stack[state.operator_top] == b;
}

// The operand cell under the cursor, consumed; error 18 when the list is used up.
matrix* take_cell(operand_cell** cursor) {
    if (!*cursor) {
        set_error(18);
        return nullptr;
    }
    matrix* m = (*cursor)->value;
    *cursor = (*cursor)->next.get();
    return m;
}

// Applies operators until the top is TK_OPEN or TK_COMMA or the stack is empty.
void reduce_to_barrier(eval_state& state) {
    while (!error_code && state.operator_top >= 0 && !on_top(state, TK_OPEN) && !on_top(state, TK_COMMA))
        apply_operator(state);
}

// Like `reduce_to_barrier`, but an empty stack is an error (46): the bracket
// or comma being closed has no opening bracket.
void reduce_to_bracket(eval_state& state) {
    while (!error_code && !on_top(state, TK_OPEN) && !on_top(state, TK_COMMA)) apply_operator(state);
}

// What to offer to the application of the byte on top of the operator stack,
// which takes `operands` operands: the state's destination when that
// application makes the value of the whole code (the scan has ended, nothing
// is under it on the operator stack and it takes every operand there is),
// else none. An earlier application could be offered nothing: its result is
// an operand of a later one, which may need the target's old elements.
result_destination* destination_for(const eval_state& state, int operands, bool code_ended) {
    bool last = code_ended && state.operator_top == 0 && state.operand_top + 1 == operands;
    return last ? state.destination : nullptr;
}

// Offers a destination (or none) to the operations of one application, for
// as long as it lives.
class destination_offer {
public:
    explicit destination_offer(result_destination* destination) { offered_destination = destination; }
    ~destination_offer() { offered_destination = nullptr; }
    destination_offer(const destination_offer&) = delete;
    destination_offer& operator=(const destination_offer&) = delete;
};

// Applies the operator on top, offering the destination when it makes the value.
void apply_top_operator(eval_state& state, bool code_ended) {
    int operands = on_top(state, TK_NEGATE) ? 1 : 2;
    destination_offer offer(destination_for(state, operands, code_ended));
    apply_operator(state);
}

// `code_ended`: the byte just scanned is the last of the code.
void apply_pending_negations(eval_state& state, bool code_ended) {
    while (!error_code && on_top(state, TK_NEGATE)) {
        destination_offer offer(destination_for(state, 1, code_ended));
        matrix* operand = pop_operand(state);
        if (error_code) return;
        matrix* negated = negate_matrix(operand);
        if (error_code) return;
        push_operand(state, negated);
        pop_operator(state);
    }
}

// The subscripts of the array on top of the array stack, as a linear index.
bool element_index(eval_state& state, matrix** array, uint32_t* index) {
    *array = pop_array(state);
    if (error_code) return false;
    uint32_t subscripts[MAX_DIMENSIONS] = {1, 1, 1};
    read_subscripts(*array, state, subscripts);
    if (error_code) return false;
    *index = linear_index(*array, subscripts);
    return true;
}

matrix* new_single_value(double x) {
    return register_temporary(make_single_value(x));
}

// The subscript list of an element-assignment target: its linear index.
void element_address(eval_state& state) {
    matrix* array;
    uint32_t index;
    if (!element_index(state, &array, &index)) return;
    matrix* m = new_single_value(static_cast<double>(index));
    if (m) push_operand(state, m);
}

// The subscript list of a subscripted reference: a copy of the element.
void fetch_element(eval_state& state) {
    matrix* array;
    uint32_t index;
    if (!element_index(state, &array, &index)) return;
    double x = read_one_element(array, index);
    if (error_code) return;
    matrix* m = new_single_value(x);
    if (m) push_operand(state, m);
}

void close_bracket(eval_state& state, bool code_ended) {
    reduce_to_bracket(state);
    if (error_code) return;
    while (on_top(state, TK_COMMA)) pop_operator(state);
    pop_operator(state);  // the TK_OPEN
    if (error_code) return;
    while (on_top(state, TK_COMMA)) pop_operator(state);
    if (state.operator_top >= 0) {
        unsigned char owner = state.operator_stack[state.operator_top];
        switch (owner) {
        case TK_PLUS:
        case TK_DIVIDE:
        case TK_TIMES:
        case TK_NEGATE:
        case TK_OPEN:
        case TK_POWER:
        case TK_MINUS:
            break;  // a plain group
        case ST_ELEMENT_ASSIGN:
            element_address(state);
            if (!error_code) pop_operator(state);
            break;
        case ST_CREATE_ARRAY:
        case ST_REDIMENSION: {
            matrix* array = pop_array(state);
            if (error_code) return;
            matrix* declared = declare_array(array->name.get(), state.operand_top + 1, state);
            if (error_code) return;
            pop_operator(state);
            push_operand(state, declared);
            break;
        }
        case FN_DERIVE_LIST:
            derive_list(state);
            if (!error_code) pop_operator(state);
            break;
        case FN_INTEG_LIST:
            integ_list(state);
            if (!error_code) pop_operator(state);
            break;
        case TK_ELEMENT:
            fetch_element(state);
            if (!error_code) pop_operator(state);
            break;
        default: {
            destination_offer offer(destination_for(state, function_arguments(owner), code_ended));
            apply_function(state);
            break;
        }
        }
        if (error_code) return;
    }
    apply_pending_negations(state, code_ended);
}

void argument_comma(eval_state& state) {
    reduce_to_bracket(state);
    if (!error_code) push_operator(state, TK_COMMA);
}

void scan_token(const unsigned char* code, int i, eval_state& state, operand_cell** cursor) {
    unsigned char b = code[i];
    bool code_ended = ends_scan(code[i + 1]);
    switch (b) {
    case TK_PLUS:
        reduce_to_barrier(state);
        if (!error_code) push_operator(state, TK_PLUS);
        break;
    case TK_MINUS:
        if (i == 0 || is_operator_byte(code[i - 1])) {
            push_operator(state, TK_NEGATE);
        } else {
            reduce_to_barrier(state);
            if (!error_code) push_operator(state, TK_MINUS);
        }
        break;
    case TK_TIMES:
    case TK_DIVIDE:
        while (!error_code && (on_top(state, TK_POWER) || on_top(state, TK_TIMES) || on_top(state, TK_DIVIDE)))
            apply_operator(state);
        if (!error_code) push_operator(state, b);
        break;
    case TK_OPERAND: {
        matrix* m = take_cell(cursor);
        if (error_code) return;
        push_operand(state, m);
        if (state.operator_top >= 0) apply_pending_negations(state, code_ended);
        break;
    }
    case TK_ELEMENT:
    case ST_ELEMENT_ASSIGN:
    case ST_CREATE_ARRAY:
    case ST_REDIMENSION: {
        matrix* m = take_cell(cursor);
        if (error_code) return;
        push_operator(state, b);
        push_array(state, m);
        break;
    }
    case TK_CLOSE:
        close_bracket(state, code_ended);
        break;
    case TK_COMMA:
        argument_comma(state);
        break;
    default:
        push_operator(state, b);
        break;
    }
}

matrix* run_code(const unsigned char* code, eval_state& state, operand_cell** cursor) {
    for (int i = 0;; ++i) {
        unsigned char b = code[i];
        if (ends_scan(b)) break;
        if (is_special_function(b)) {
            call_special_function(code, &i, cursor, state);
            if (!error_code && state.operator_top >= 0) apply_pending_negations(state, ends_scan(code[i + 1]));
        } else {
            scan_token(code, i, state, cursor);
        }
        if (error_code) return nullptr;
    }
    while (state.operator_top >= 0) {
        apply_top_operator(state, true);
        if (error_code) return nullptr;
    }
    matrix* value = pop_operand(state);
    if (error_code) return nullptr;
    if (state.operand_top >= 0) {
        set_error(18);
        return nullptr;
    }
    return value;
}

}  // namespace

matrix* evaluate_expression(const unsigned char* code, operand_cell* first, operand_cell** cursor,
                            result_destination* destination) {
    eval_state state;
    state.destination = destination;
    *cursor = first;
    // Numerical methods evaluate again and again: each evaluation looks for a signal.
    matrix* value = interrupt_requested() ? nullptr : run_code(code, state, cursor);
    if (error_code) {
        free_temporaries();
        discard_declared_array(code, first);
        return nullptr;
    }
    return value;
}

matrix* negate_matrix(matrix* m) {
    if (error_code) return nullptr;
    matrix* result = make_result_matrix(m);
    if (error_code) return nullptr;
    map_elements(m, result, [](const double* x, double* r, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) r[i] = -x[i];
    });
    return error_code ? nullptr : result;
}
