// SPDX-License-Identifier: GPL-3.0-or-later
// Root finders: interval halving, linear interpolation, Muller's method,
// Newton's method with a user-given derivative, and interpolation with the
// Illinois rule. Each shares one frame: first evaluations, iterate (tracing each
// step when _out_iterations is nonzero), converge, give the variable back.
#pragma once

struct matrix;
struct operand_cell;

matrix* root_inthalf(matrix* variable, const unsigned char* arguments, operand_cell* first);
matrix* root_linint(matrix* variable, const unsigned char* arguments, operand_cell* first);
matrix* root_muller(matrix* variable, const unsigned char* arguments, operand_cell* first);
matrix* root_newton(matrix* variable, const unsigned char* arguments, operand_cell* first);
matrix* root_secant(matrix* variable, const unsigned char* arguments, operand_cell* first);
