// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluation machine: an operator-precedence scan of one code string with
// the three stacks of an `eval_state` (eval/stacks). Every intermediate result
// is a temporary, owned by the statement's temporary list.
#pragma once

struct matrix;
struct operand_cell;
struct result_destination;

// Evaluates the code from `code` up to its 0, TK_VALUE_SEP or TK_ARG_SEP,
// taking operands from `first` on; `cursor` ends just past the last cell used.
// The value belongs to someone else (a variable, a constant or a temporary).
// A `destination` is offered to the application that makes the value (the
// last operator applied, or a function whose closing bracket ends the code,
// or a unary minus there), and to no other (store/storage.h); when it is
// taken, the value is the destination's target.
matrix* evaluate_expression(const unsigned char* code, operand_cell* first, operand_cell** cursor,
                            result_destination* destination = nullptr);

// -m element by element, a new temporary.
matrix* negate_matrix(matrix* m);
