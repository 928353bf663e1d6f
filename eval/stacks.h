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

struct matrix;

constexpr int STACK_SIZE = 101;                     // one entry per byte of the longest code string
constexpr int TEMPORARY_LIST_SIZE = 3 * STACK_SIZE;  // room the list starts with; it grows when full

struct eval_state {
    matrix* array_stack[STACK_SIZE];     // arrays whose subscript or dimension list is open
    int16_t array_top = -1;
    matrix* operand_stack[STACK_SIZE];   // operand values (never owned)
    int16_t operand_top = -1;
    unsigned char operator_stack[STACK_SIZE];  // token bytes waiting to be applied
    int16_t operator_top = -1;
};

void push_operand(eval_state& state, matrix* m);
matrix* pop_operand(eval_state& state);
void push_array(eval_state& state, matrix* m);
matrix* pop_array(eval_state& state);
void push_operator(eval_state& state, unsigned char b);
unsigned char pop_operator(eval_state& state);

// Enters `m` in the temporary list, which owns it from then on; returns it, or
// null with error 36.
matrix* register_temporary(std::unique_ptr<matrix> m);
// Frees every temporary, newest first.
void free_temporaries();
// The temporaries made from now on can be freed alone with `free_temporaries_from`.
std::size_t temporary_mark();
void free_temporaries_from(std::size_t mark);
