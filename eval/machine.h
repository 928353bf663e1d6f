// The evaluation machine: an operator-precedence scan of one code string with
// three stacks (open arrays, operands, operators), and the statement-wide list
// of temporary matrices that owns every intermediate result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct matrix;
struct operand_cell;

constexpr int STACK_SIZE = 101;  // one entry per byte of the longest code string

struct eval_state {
    matrix* array_stack[STACK_SIZE];     // arrays whose subscript or dimension list is open
    int16_t array_top = -1;
    matrix* operand_stack[STACK_SIZE];   // operand values (never owned)
    int16_t operand_top = -1;
    unsigned char operator_stack[STACK_SIZE];  // token bytes waiting to be applied
    int16_t operator_top = -1;
};

// Evaluates the code from `code` up to its 0, TK_VALUE_SEP or TK_ARG_SEP,
// taking operands from `first` on; `cursor` ends just past the last cell used.
// The value belongs to someone else (a variable, a constant or a temporary).
matrix* evaluate_expression(const unsigned char* code, operand_cell* first, operand_cell** cursor);

// Enters `m` in the temporary list, which owns it from then on; returns it, or
// null with error 36.
matrix* register_temporary(std::unique_ptr<matrix> m);
// Frees every temporary, newest first.
void free_temporaries();
// The temporaries made from now on can be freed alone with `free_temporaries_from`.
std::size_t temporary_mark();
void free_temporaries_from(std::size_t mark);

matrix* negate_matrix(matrix* m);

void push_operand(eval_state& state, matrix* m);
matrix* pop_operand(eval_state& state);
void push_array(eval_state& state, matrix* m);
matrix* pop_array(eval_state& state);
void push_operator(eval_state& state, unsigned char b);
unsigned char pop_operator(eval_state& state);
