// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluator's working storage: the three stacks of one evaluation
// (`eval_state`) and the statement-wide list of temporary matrices that owns
// every intermediate result. Apart from the machine that scans code strings
// (eval/machine), so that the value store (declarations and subscripts pop the
// operand stack, work matrices join the temporaries), the operators, the
// functions and the numerical methods use them without the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/errors.h"

struct matrix;
struct result_destination;

constexpr int STACK_SIZE = 101;                     // one entry per byte of the longest code string
constexpr int TEMPORARY_LIST_SIZE = 3 * STACK_SIZE;  // room the list starts with; it grows when full

struct eval_state {
    matrix* array_stack[STACK_SIZE];     // arrays whose subscript or dimension list is open
    int16_t array_top = -1;
    matrix* operand_stack[STACK_SIZE];   // operand values (never owned)
    int16_t operand_top = -1;
    unsigned char operator_stack[STACK_SIZE];  // token bytes waiting to be applied
    int16_t operator_top = -1;
    result_destination* destination = nullptr;  // offered to the last operation, if any
};

namespace detail {

// Pushes onto one of the three stacks; `overflow` is its error when full.
template <class T>
void push_onto(T (&stack)[STACK_SIZE], int16_t& top, T value, int overflow) {
    if (top >= STACK_SIZE - 1) {
        set_error(overflow);
        return;
    }
    stack[++top] = value;
}

// Pops from one of the three stacks; `underflow` is its error when empty.
template <class T>
T pop_from(const T (&stack)[STACK_SIZE], int16_t& top, int underflow) {
    if (top < 0) {
        set_error(underflow);
        return T();
    }
    return stack[top--];
}

}  // namespace detail

// The stack operations, inline: the machine, the operators and the functions
// push and pop for every token they apply.
inline void push_operand(eval_state& state, matrix* m) { detail::push_onto(state.operand_stack, state.operand_top, m, 43); }
inline matrix* pop_operand(eval_state& state) { return detail::pop_from(state.operand_stack, state.operand_top, 44); }
inline void push_array(eval_state& state, matrix* m) { detail::push_onto(state.array_stack, state.array_top, m, 43); }
inline matrix* pop_array(eval_state& state) { return detail::pop_from(state.array_stack, state.array_top, 44); }
inline void push_operator(eval_state& state, unsigned char b) {
    detail::push_onto(state.operator_stack, state.operator_top, b, 45);
}
inline unsigned char pop_operator(eval_state& state) {
    return detail::pop_from(state.operator_stack, state.operator_top, 46);
}

// Enters `m` in the temporary list, which owns it from then on; returns it, or
// null with error 36.
matrix* register_temporary(std::unique_ptr<matrix> m);
// Takes the newest temporary out of the list: the caller owns it again (null
// when the list is empty). For a matrix kept as a temporary only while it is
// made, so that the program's end frees it if it comes meanwhile.
std::unique_ptr<matrix> take_newest_temporary();
// Frees every temporary, newest first.
void free_temporaries();
// The temporaries made from now on can be freed alone with `free_temporaries_from`.
std::size_t temporary_mark();
void free_temporaries_from(std::size_t mark);
