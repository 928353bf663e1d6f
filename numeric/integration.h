// SPDX-License-Identifier: GPL-3.0-or-later
// Integration: adaptive Simpson quadrature of an expression (integ_a_simpson)
// and Simpson's rules over a list of equally spaced samples (integ_list).
#pragma once

struct eval_state;
struct matrix;
struct operand_cell;

// `arguments` is the code of the lower limit, followed by the upper limit and
// the integrand; `first` is the limit's first operand cell.
matrix* integ_a_simpson(matrix* variable, const unsigned char* arguments, operand_cell* first);
// Pops the list and the step, pushes the integral.
void integ_list(eval_state& state);
