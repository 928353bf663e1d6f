// SPDX-License-Identifier: GPL-3.0-or-later
// Numerical derivatives: central differences (derivative_1, derivative_2),
// forward differences of order 0 to 2 (derivative), and the derivative of a
// list of equally spaced samples (derive_list).
#pragma once

struct eval_state;
struct matrix;
struct operand_cell;

void central_differences(const unsigned char* code, matrix* x, double h, operand_cell* first, unsigned char function,
                         double* d1, double* d2);
matrix* derivative_result(unsigned char function, double d1, double d2);
matrix* forward_derivative(const unsigned char* code, matrix* order, matrix* x, operand_cell* first);
// Pops the list and the step, pushes the list of derivatives.
void derive_list(eval_state& state);
