// SPDX-License-Identifier: GPL-3.0-or-later
// The matrix product kernels (see product_kernel.h). Small products take one
// row of sums at a time. The others are cut the classic way for caches: a
// panel of columns of b, within it a block of j (blocks taken in ascending
// order), within that a block of rows of a; the blocks of a and b are copied
// into packed arrays laid out in the order the innermost loop reads them, and
// a register tile of result elements receives one term per element for each j
// of the block. The tile's sums go back to the result between blocks of j and
// are taken up again in the next one, so each element still receives its
// terms one by one in ascending j.
#include "arith/product_kernel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/errors.h"
#include "driver/signals.h"
#include "store/storage.h"

namespace {

// Which products take the row loop: those of at most SMALL_PRODUCT terms
// (m n p), for which packing costs more than it saves, and those of one or two
// rows whose operand 2 has at most SHORT_PRODUCT_ELEMENTS elements, which
// would use the packed copy of operand 2 only once or twice. Both take a few
// milliseconds at most, so the row loop need not look for a signal.
constexpr uint64_t SMALL_PRODUCT = 1024;
constexpr uint32_t FEW_ROWS = 2;
constexpr uint64_t SHORT_PRODUCT_ELEMENTS = uint64_t{1} << 22;

// The block sizes, for caches of 32 KB (L1), 512 KB (L2) and a few MB (L3) a
// core: a tile's strip of packed b (J_BLOCK x 8 doubles, 16 KB) stays in L1,
// the packed block of a (ROW_BLOCK x J_BLOCK, 192 KB) in L2 and the packed
// panel of b (J_BLOCK x COLUMN_BLOCK, 4 MB) in L3. A block of rows is also the
// unit between two looks for a pending signal: at most 2 x 96 x 256 x 2040
// operations, a few milliseconds.
constexpr uint32_t J_BLOCK = 256;
constexpr uint32_t ROW_BLOCK = 96;
constexpr uint32_t COLUMN_BLOCK = 2040;

// The edge tile in the stack starts on a cache line, as the packed arrays do.
constexpr std::size_t PACK_ALIGNMENT = 64;

using double2 = double __attribute__((vector_size(16)));
using double4 = double __attribute__((vector_size(32)));

// A register tile of ROWS rows of VECTORS vectors of type V.
template <class V, uint32_t ROWS, uint32_t VECTORS>
struct tile_shape {
    using vector = V;
    static constexpr uint32_t lanes = sizeof(V) / sizeof(double);
    static constexpr uint32_t rows = ROWS;
    static constexpr uint32_t vectors = VECTORS;
    static constexpr uint32_t columns = VECTORS * lanes;
};

// The tiles, measured best on a core with two multipliers and two adders: 12
// independent sums keep the adders busy, and with the terms of one j and a
// factor they fill the 16 vector registers. Narrow vectors are SSE2's (and
// NEON's), wide ones AVX's.
using narrow_tile = tile_shape<double2, 3, 4>;
using wide_tile = tile_shape<double4, 6, 2>;
#if defined(__AVX__)
using compiled_tile = wide_tile;
#else
using compiled_tile = narrow_tile;
#endif
// Full blocks hold whole tiles.
static_assert(ROW_BLOCK % narrow_tile::rows == 0 && ROW_BLOCK % wide_tile::rows == 0);
static_assert(COLUMN_BLOCK % narrow_tile::columns == 0 && COLUMN_BLOCK % wide_tile::columns == 0);

// The plain order of the loops with j and c swapped, so that both operands and
// the result are walked row by row.
void multiply_rows(const double* a, const double* b, double* c, uint32_t m, uint32_t n, uint32_t p) {
    std::fill(c, c + std::size_t{m} * p, 0.0);
    for (uint32_t r = 0; r < m; ++r) {
        double* sums = c + std::size_t{r} * p;
        const double* row = a + std::size_t{r} * n;
        for (uint32_t j = 0; j < n; ++j) {
            double factor = row[j];
            const double* terms = b + std::size_t{j} * p;
            for (uint32_t k = 0; k < p; ++k) sums[k] = factor * terms[k] + sums[k];
        }
    }
}

// A block of rows of a, packed: for each strip of `rows` rows, for each j of
// the block, the strip's elements side by side. Rows past the block are zeros.
void pack_rows(const double* a, uint32_t n, uint32_t row_count, uint32_t j_count, uint32_t rows, double* packed) {
    for (uint32_t strip = 0; strip < row_count; strip += rows) {
        uint32_t valid = std::min(rows, row_count - strip);
        for (uint32_t j = 0; j < j_count; ++j) {
            for (uint32_t i = 0; i < valid; ++i) packed[i] = a[std::size_t{strip + i} * n + j];
            std::fill(packed + valid, packed + rows, 0.0);
            packed += rows;
        }
    }
}

// A panel of b, packed: for each strip of `columns` columns, for each j of the
// block, the strip's elements side by side. Columns past the panel are zeros.
void pack_columns(const double* b, uint32_t p, uint32_t j_count, uint32_t column_count, uint32_t columns,
                  double* packed) {
    for (uint32_t strip = 0; strip < column_count; strip += columns) {
        uint32_t valid = std::min(columns, column_count - strip);
        for (uint32_t j = 0; j < j_count; ++j) {
            const double* row = b + std::size_t{j} * p + strip;
            std::copy(row, row + valid, packed);
            std::fill(packed + valid, packed + columns, 0.0);
            packed += columns;
        }
    }
}

// One register tile: the sums of the tile's result elements at c (rows
// `stride` apart) receive the terms of `j_count` values of j, from packed
// strips of a and b. They start from zero in the first block of j and from c
// after it. (The functions down to multiply_with are always inlined, so that
// each kind of code compiles them with its own vectors.)
template <class shape>
[[gnu::always_inline]] inline void multiply_tile(const double* packed_a, const double* packed_b, uint32_t j_count,
                                                 double* c, std::size_t stride, bool from_zero) {
    using V = typename shape::vector;
    V sums[shape::rows][shape::vectors];
    for (uint32_t i = 0; i < shape::rows; ++i)
        for (uint32_t v = 0; v < shape::vectors; ++v) {
            if (from_zero)
                sums[i][v] = V{};
            else
                std::memcpy(&sums[i][v], c + i * stride + v * shape::lanes, sizeof(V));
        }
    for (uint32_t j = 0; j < j_count; ++j) {
        V terms[shape::vectors];
        for (uint32_t v = 0; v < shape::vectors; ++v) std::memcpy(&terms[v], packed_b + v * shape::lanes, sizeof(V));
        for (uint32_t i = 0; i < shape::rows; ++i) {
            double factor = packed_a[i];
            for (uint32_t v = 0; v < shape::vectors; ++v) sums[i][v] = factor * terms[v] + sums[i][v];
        }
        packed_a += shape::rows;
        packed_b += shape::columns;
    }
    for (uint32_t i = 0; i < shape::rows; ++i)
        for (uint32_t v = 0; v < shape::vectors; ++v)
            std::memcpy(c + i * stride + v * shape::lanes, &sums[i][v], sizeof(V));
}

// A tile at the lower or right edge of the result, which has fewer rows or
// columns: formed in a whole tile of its own and copied out.
template <class shape>
[[gnu::always_inline]] inline void multiply_edge_tile(const double* packed_a, const double* packed_b,
                                                      uint32_t j_count, double* c, std::size_t stride,
                                                      bool from_zero, uint32_t rows, uint32_t columns) {
    alignas(PACK_ALIGNMENT) double tile[shape::rows * shape::columns] = {};
    if (!from_zero)
        for (uint32_t i = 0; i < rows; ++i)
            std::copy(c + i * stride, c + i * stride + columns, tile + i * shape::columns);
    multiply_tile<shape>(packed_a, packed_b, j_count, tile, shape::columns, from_zero);
    for (uint32_t i = 0; i < rows; ++i)
        std::copy(tile + i * shape::columns, tile + i * shape::columns + columns, c + i * stride);
}

// A packed block of rows times a packed panel of b, into the block of the
// result at c: tile after tile down each strip of columns in turn, so that
// the strip of packed b stays in L1 while the strips of packed a pass by.
template <class shape>
[[gnu::always_inline]] inline void multiply_packed(const double* packed_a, const double* packed_b,
                                                   uint32_t row_count, uint32_t j_count, uint32_t column_count,
                                                   double* c, uint32_t p, bool from_zero) {
    for (uint32_t strip = 0; strip < column_count; strip += shape::columns) {
        uint32_t columns = std::min(shape::columns, column_count - strip);
        const double* b_strip = packed_b + std::size_t{strip} * j_count;
        for (uint32_t row = 0; row < row_count; row += shape::rows) {
            uint32_t rows = std::min(shape::rows, row_count - row);
            const double* a_strip = packed_a + std::size_t{row} * j_count;
            double* tile = c + std::size_t{row} * p + strip;
            if (rows == shape::rows && columns == shape::columns)
                multiply_tile<shape>(a_strip, b_strip, j_count, tile, p, from_zero);
            else
                multiply_edge_tile<shape>(a_strip, b_strip, j_count, tile, p, from_zero, rows, columns);
        }
    }
}

// An array of `count` doubles starting on a cache line, owned by `block`;
// null with error 36 when memory is short.
double* packed_array(element_memory& block, std::size_t count) {
    block = try_new_element_memory(count);
    if (!block) set_error(36);
    return block.get();
}

uint32_t round_up(uint32_t x, uint32_t unit) { return (x + unit - 1) / unit * unit; }

// The blocked product with tiles of `shape`.
template <class shape>
[[gnu::always_inline]] inline void multiply_with(const double* a, const double* b, double* c, uint32_t m, uint32_t n,
                                                 uint32_t p) {
    uint32_t j_block = std::min(J_BLOCK, n);
    element_memory a_block;
    double* packed_a = packed_array(a_block, std::size_t{round_up(std::min(ROW_BLOCK, m), shape::rows)} * j_block);
    if (error_code) return;
    element_memory b_block;
    double* packed_b =
        packed_array(b_block, std::size_t{round_up(std::min(COLUMN_BLOCK, p), shape::columns)} * j_block);
    if (error_code) return;
    for (uint32_t column = 0; column < p; column += COLUMN_BLOCK) {
        uint32_t column_count = std::min(COLUMN_BLOCK, p - column);
        for (uint32_t j = 0; j < n; j += J_BLOCK) {
            uint32_t j_count = std::min(J_BLOCK, n - j);
            pack_columns(b + std::size_t{j} * p + column, p, j_count, column_count, shape::columns, packed_b);
            for (uint32_t row = 0; row < m; row += ROW_BLOCK) {
                uint32_t row_count = std::min(ROW_BLOCK, m - row);
                pack_rows(a + std::size_t{row} * n + j, n, row_count, j_count, shape::rows, packed_a);
                multiply_packed<shape>(packed_a, packed_b, row_count, j_count, column_count,
                                       c + std::size_t{row} * p + column, p, j == 0);
                if (interrupt_requested()) return;
            }
        }
    }
}

void multiply_compiled(const double* a, const double* b, double* c, uint32_t m, uint32_t n, uint32_t p) {
    multiply_with<compiled_tile>(a, b, c, m, n, p);
}

// The portable program on x86-64 also holds AVX code (AVX alone: no fused
// multiply-add, which would round differently), for processors that have it.
#if defined(__x86_64__) && !defined(__AVX__)
#define PRODUCT_AVX_CODE 1
__attribute__((target("avx"))) void multiply_avx(const double* a, const double* b, double* c, uint32_t m,
                                                 uint32_t n, uint32_t p) {
    multiply_with<wide_tile>(a, b, c, m, n, p);
}
#endif

void multiply_widest(const double* a, const double* b, double* c, uint32_t m, uint32_t n, uint32_t p) {
#if defined(PRODUCT_AVX_CODE)
    // The processor's features as the compiler's run-time library read them
    // at start-up (AVX counts only where the system saves the AVX registers).
    if (__builtin_cpu_supports("avx")) {
        multiply_avx(a, b, c, m, n, p);
        return;
    }
#endif
    multiply_compiled(a, b, c, m, n, p);
}

}  // namespace

void multiply_elements(const double* a, const double* b, double* c, uint32_t m, uint32_t n, uint32_t p,
                       product_code code) {
    if (code == product_code::automatic) {
        uint64_t operand_2 = uint64_t{n} * p;
        bool small = operand_2 * m <= SMALL_PRODUCT || (m <= FEW_ROWS && operand_2 <= SHORT_PRODUCT_ELEMENTS);
        code = small ? product_code::rows : product_code::widest;
    }
    if (n == 0) code = product_code::rows;  // no terms: the zeros the row loop starts from
    switch (code) {
    case product_code::rows:
        multiply_rows(a, b, c, m, n, p);
        return;
    case product_code::compiled:
        multiply_compiled(a, b, c, m, n, p);
        return;
    case product_code::automatic:
    case product_code::widest:
        multiply_widest(a, b, c, m, n, p);
        return;
    }
}
