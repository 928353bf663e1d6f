// SPDX-License-Identifier: GPL-3.0-or-later
// The binary operators over matrices: + and - element by element, * scaling or
// the matrix product, / by a single value, ^ between single values. Every
// result is a new temporary; operands are never changed.
#pragma once

struct eval_state;
struct matrix;

// Pops the operator on top and its operands and pushes the result.
void apply_operator(eval_state& state);

matrix* add_matrices(matrix* a, matrix* b);
matrix* subtract_matrices(matrix* a, matrix* b);
matrix* multiply_matrices(matrix* a, matrix* b);
matrix* divide_matrix(matrix* a, matrix* b);
matrix* raise_power(matrix* a, matrix* b);
