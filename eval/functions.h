// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in functions applied when the evaluation machine closes the bracket of
// a function call: the elementary functions element by element, sum, average,
// identity, and the two-argument arctan4, log_b and mod.
#pragma once

struct eval_state;

// The code is on top of the operator stack, the arguments on the operand stack
// (the last on top); pops them and pushes the result.
void apply_function(eval_state& state);
