// SPDX-License-Identifier: GPL-3.0-or-later
// Calls of the special functions, whose arguments include an expression that
// the numerical methods evaluate again and again: derivative_1, derivative_2,
// derivative, integ_a_simpson and the five root finders.
#pragma once

struct eval_state;
struct matrix;
struct operand_cell;

// Runs the call whose code is at `*position` and pushes its value; moves
// `*position` to the call's last byte and `*cursor` past its last operand.
void call_special_function(const unsigned char* code, int* position, operand_cell** cursor, eval_state& state);

// Sets the variable to x, evaluates the expression, which must give a single
// value (error 49), and returns it. The temporaries of the evaluation are
// released at once.
double evaluate_at_point(matrix* variable, double x, const unsigned char* code, operand_cell* first);

// Evaluates the argument at `*position` (a single value, error 49) into
// `*result` and moves `*position` to the next argument (error 55 when there is
// no separator) and `*cursor` past the operands used.
void evaluate_argument(double* result, const unsigned char** position, operand_cell** cursor);

// The value of an expression evaluated from `code` and `first`: its first
// element (checked for being the only one when `single` is set); `*cursor`
// ends after the operands used. Temporaries are released at once.
double evaluate_value(const unsigned char* code, operand_cell* first, operand_cell** cursor, bool single);
