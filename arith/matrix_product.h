// SPDX-License-Identifier: GPL-3.0-or-later
// The matrix product of two multi-element matrices of one or two dimensions.
// A one-dimensional operand acts as a column. Each result element is summed
// over j in ascending order, sum = a * b + sum, whatever the loop order.
#pragma once

struct matrix;

matrix* matrix_product(matrix* a, matrix* b);
