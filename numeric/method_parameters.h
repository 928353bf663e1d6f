// SPDX-License-Identifier: GPL-3.0-or-later
// The five method parameters that steer the numerical methods. They are
// single-value matrices outside the variable tree, alive for the whole run;
// statements read and assign them like variables.
#pragma once

#include <memory>

struct matrix;

enum method_parameter_id { der_delta, fund_der_delta, tolerance, max_iterations, out_iterations, METHOD_PARAMETER_COUNT };

// Creates the parameters with their start values.
void init_method_parameters();
void free_method_parameters();
// The parameter of that name (any case), or null; names not starting with '_'
// are never parameters.
matrix* find_method_parameter(const char* name);
double method_value(method_parameter_id id);
