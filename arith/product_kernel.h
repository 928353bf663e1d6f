// SPDX-License-Identifier: GPL-3.0-or-later
// The kernels of the matrix product over row-major element arrays (an array's
// own elements, or a whole copy of its overflow file). They keep no state
// between calls; the packed copies of operand blocks the blocked kernel works
// on live for one call. The shape tests, the result matrix and the NaN rule
// are matrix_product's.
//
// Every result element is summed over ascending j from a zero start as
// sum = a * b + sum, never fused, exactly as the plain triple loop forms it:
// the kernels only change which elements are summed side by side (a row of
// sums at a time, or a register tile of them for a block of j, the tile's
// sums kept in the result between blocks). An element whose value is a number
// therefore has the plain loop's bits; which NaN an element that came out NaN
// carries is left open here.
#pragma once

#include <cstdint>

// Which code forms the product. `rows` is the simple loop, row by row, that
// small products take; `compiled` is the blocked kernel in the code of the
// build's own machine options; `widest` the blocked kernel in the widest
// vector code this processor runs (in the portable program on x86-64, the AVX
// code where the processor and its system have AVX, else the compiled code).
// `automatic` takes `rows` for small products and `widest` for the others.
// All give the same bits.
enum class product_code { automatic, rows, compiled, widest };

// Writes c = a b for a m x n, b n x p and c m x p, all row-major; c's earlier
// contents are not read. A shortage of memory for the packed copies is error
// 36. Between blocks of rows the blocked kernel looks for a signal
// (`interrupt_requested`), so that it is acted on within milliseconds; when
// it stops the product (an interrupt at a terminal, error 58) the kernel
// returns with `error_code` set. After an error c is incomplete.
void multiply_elements(const double* a, const double* b, double* c, uint32_t m, uint32_t n, uint32_t p,
                       product_code code = product_code::automatic);
