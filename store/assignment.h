// SPDX-License-Identifier: GPL-3.0-or-later
// Assignment statements: a value or a list of values into a variable, and one
// value into one element of an array. An assignment never re-shapes its target:
// it writes into the storage the target already has.
#pragma once

struct compiled_statement;

void assign_list(const compiled_statement& statement);
void assign_element(const compiled_statement& statement);
