// SPDX-License-Identifier: GPL-3.0-or-later
// The matrix product: its kernels against the plain triple loop, bit for bit,
// over shapes on both sides of every tile and block edge and over values that
// round, overflow, underflow or are no numbers; and matrix_product itself:
// operands in memory and in overflow files, one-dimensional operands, a matrix
// times itself, the written order's NaN, and its errors.
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "arith/matrix_product.h"
#include "arith/nan_order.h"
#include "arith/product_kernel.h"
#include "driver/signals.h"
#include "store_fixture.h"
#include "tests/product_reference.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct shape {
    uint32_t m, n, p;  // operand 1 is m x n, operand 2 n x p
};

void PrintTo(const shape& s, std::ostream* out) { *out << s.m << " x " << s.n << " times " << s.n << " x " << s.p; }

// The plain loop's product, and the same loop with the written order's NaN,
// which matrix_product's results carry.
std::vector<double> plain(const std::vector<double>& a, const std::vector<double>& b, shape s) {
    std::vector<double> c(std::size_t{s.m} * s.p);
    plain_product(a.data(), b.data(), c.data(), s.m, s.n, s.p);
    return c;
}

std::vector<double> ordered(const std::vector<double>& a, const std::vector<double>& b, shape s) {
    std::vector<double> c(std::size_t{s.m} * s.p);
    plain_product(a.data(), b.data(), c.data(), s.m, s.n, s.p,
                  [](double x, double y, double sum) { return ordered_add(ordered_multiply(x, y), sum); });
    return c;
}

// The first element at which `actual` differs from `expected` in its bits;
// where `nan_alike` holds, any NaN matches any NaN. -1 when none.
long first_difference(const std::vector<double>& expected, const std::vector<double>& actual, bool nan_alike) {
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (nan_alike && std::isnan(expected[k]) && std::isnan(actual[k])) continue;
        if (std::bit_cast<uint64_t>(expected[k]) != std::bit_cast<uint64_t>(actual[k])) return static_cast<long>(k);
    }
    return -1;
}

constexpr product_code every_code[] = {product_code::automatic, product_code::rows, product_code::compiled,
                                       product_code::widest};

const char* name_of(product_code code) {
    switch (code) {
    case product_code::automatic: return "automatic";
    case product_code::rows: return "rows";
    case product_code::compiled: return "compiled";
    case product_code::widest: return "widest";
    }
    return "?";
}

// Forms the product with every kernel into a result that starts as leftovers
// (the kernels must not read it) and compares it with `expected`.
void expect_every_kernel_gives(const std::vector<double>& a, const std::vector<double>& b, shape s,
                               const std::vector<double>& expected, bool nan_alike) {
    for (product_code code : every_code) {
        SCOPED_TRACE(name_of(code));
        std::vector<double> c(std::size_t{s.m} * s.p, 12345.5);
        multiply_elements(a.data(), b.data(), c.data(), s.m, s.n, s.p, code);
        ASSERT_EQ(error_code, 0);
        long k = first_difference(expected, c, nan_alike);
        EXPECT_EQ(k, -1) << "element " << k << ": " << expected[k] << " expected, " << c[k] << " formed";
    }
}

// Shapes on both sides of the edges of the register tiles (3 x 8 and 6 x 8
// elements), of the blocks of j (256), of rows (96) and of columns (2040),
// single rows and columns, and the small products of the row loop.
const shape shapes[] = {
    {1, 1, 1},    {1, 1, 9},    {9, 1, 1},     {1, 300, 1},   {1, 5, 300},   {300, 5, 1},  {300, 1, 300},
    {2, 600, 700}, {3, 3, 3},   {7, 11, 13},   {13, 17, 19},  {5, 9, 7},     {6, 9, 8},    {7, 9, 9},
    {12, 3, 16},  {13, 3, 17},  {2, 40, 15},   {3, 40, 24},   {4, 40, 25},   {7, 255, 9},  {6, 256, 8},
    {13, 257, 17}, {3, 513, 5}, {95, 5, 9},    {96, 5, 8},    {97, 5, 17},   {193, 3, 3},  {7, 3, 2039},
    {6, 2, 2040}, {5, 3, 2041}, {3, 2, 4090},  {97, 257, 2041},
};

TEST(product_kernels, give_the_plain_loops_bits_for_every_shape) {
    uint64_t seed = 1;
    for (const shape& s : shapes) {
        SCOPED_TRACE(::testing::PrintToString(s));
        auto a = rounding_values(std::size_t{s.m} * s.n, seed++);
        auto b = rounding_values(std::size_t{s.n} * s.p, seed++);
        expect_every_kernel_gives(a, b, s, plain(a, b, s), false);
    }
}

using operands = std::vector<double>;
constexpr shape special_shape = {13, 259, 19};

// Element (row, column) of operand 1 or 2 of `special_shape`.
double& of_a(operands& a, uint32_t row, uint32_t column) { return a[std::size_t{row} * special_shape.n + column]; }
double& of_b(operands& b, uint32_t row, uint32_t column) { return b[std::size_t{row} * special_shape.p + column]; }

// Values that are no numbers, infinite, signed zeros, subnormal, or so large
// that sums overflow, each family in a product of its own.
TEST(product_kernels, give_the_plain_loops_bits_for_special_values) {
    const shape s = special_shape;
    struct value_case {
        const char* what;
        void (*prepare)(operands& a, operands& b);
    };
    const value_case cases[] = {
        // NaNs of both signs in a few rows of a and columns of b; infinities
        // meeting numbers, and zeros (a default NaN).
        {"NaNs and infinities",
         [](operands& a, operands& b) {
             of_a(a, 0, 0) = nan;
             of_a(a, 2, 7) = -nan;
             of_a(a, 5, 258) = inf;
             of_a(a, 6, 3) = -inf;
             of_a(a, 6, 4) = 0.0;
             of_b(b, 0, 3) = -nan;
             of_b(b, 100, 18) = nan;
             of_b(b, 3, 5) = 0.0;
             of_b(b, 4, 5) = -inf;
             of_b(b, 258, 10) = inf;
         }},
        // Rows and columns of zeros, whose terms are zeros of either sign
        // (only -0 where a row of -0 meets a column of ones, or a row of +0 a
        // column of -0): the sums start from +0, so they end as +0.
        {"signed zeros",
         [](operands& a, operands& b) {
             for (uint32_t j = 0; j < special_shape.n; ++j) {
                 of_a(a, 1, j) = -0.0;
                 of_a(a, 4, j) = 0.0;
                 of_b(b, j, 2) = -0.0;
                 of_b(b, j, 7) = 1.0;
             }
         }},
        // Terms and sums below the normal range, where every operation rounds.
        {"subnormal terms",
         [](operands& a, operands&) {
             for (double& x : a) x *= 0x1p-1030;
         }},
        // Terms near the largest double, larger row by row: the sums of the
        // first rows stay finite, later ones overflow to an infinity on the
        // way, the last ones meet infinities of both signs (a default NaN).
        {"overflow",
         [](operands& a, operands& b) {
             for (uint32_t i = 0; i < special_shape.m; ++i)
                 for (uint32_t j = 0; j < special_shape.n; ++j)
                     of_a(a, i, j) *= std::ldexp(1.0, 513 + static_cast<int>(i));
             for (double& x : b) x *= 0x1p+500;
         }},
    };
    uint64_t seed = 80;
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = rounding_values(std::size_t{s.m} * s.n, seed++);
        auto b = rounding_values(std::size_t{s.n} * s.p, seed++);
        c.prepare(a, b);
        expect_every_kernel_gives(a, b, s, plain(a, b, s), true);
    }
}

class matrix_product_test : public store_test {
protected:
    // An unnamed matrix of the given shape holding `values`, in memory or in
    // an overflow file as its size decides.
    static std::unique_ptr<matrix> holding(std::vector<uint32_t> dims, const std::vector<double>& values) {
        auto m = shaped(std::move(dims));
        EXPECT_EQ(m->element_count, values.size());
        write_elements(m.get(), values);
        return m;
    }

    // The product's elements, checked to be an m x p two-dimensional matrix.
    static std::vector<double> product_of(matrix* a, matrix* b, uint32_t m, uint32_t p) {
        matrix* result = matrix_product(a, b);
        EXPECT_EQ(error_code, 0) << error_detail;
        if (!result) return {};
        EXPECT_EQ(result->dim_count, 2);
        EXPECT_EQ(result->dims[0], m);
        EXPECT_EQ(result->dims[1], p);
        return elements_of(result);
    }
};

// Operands in memory and in overflow files, of one and two dimensions, and a
// matrix times itself; the values hold NaNs of both signs, so that the result
// must carry the written order's NaN wherever the plain loop meets two.
TEST_F(matrix_product_test, gives_the_written_orders_bits) {
    struct product_case {
        const char* what;
        std::vector<uint32_t> a_dims, b_dims;
        shape s;
    };
    const product_case cases[] = {
        {"in memory", {40, 50}, {50, 60}, {40, 50, 60}},
        {"in overflow files", {97, 100}, {100, 99}, {97, 100, 99}},
        {"a column of a file times a row", {9000}, {1, 30}, {9000, 1, 30}},
        {"times a one-dimensional column", {90, 100}, {100}, {90, 100, 1}},
    };
    uint64_t seed = 5;
    for (const product_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_store();
        auto a_values = rounding_values(std::size_t{c.s.m} * c.s.n, seed++);
        auto b_values = rounding_values(std::size_t{c.s.n} * c.s.p, seed++);
        // NaNs of opposite signs meeting in the sums of a few rows, and a
        // default NaN from an infinity times a zero.
        a_values[1] = nan;
        a_values[a_values.size() - 1] = -nan;
        b_values[0] = -nan;
        b_values[b_values.size() / 2] = inf;
        a_values[a_values.size() / 3] = 0.0;
        auto a = holding(c.a_dims, a_values);
        auto b = holding(c.b_dims, b_values);
        auto expected = ordered(a_values, b_values, c.s);
        auto actual = product_of(a.get(), b.get(), c.s.m, c.s.p);
        ASSERT_EQ(actual.size(), expected.size());
        long k = first_difference(expected, actual, false);
        EXPECT_EQ(k, -1) << "element " << k;
        EXPECT_EQ(files().size(), std::size_t{a->overflow_file ? 1u : 0u} + (b->overflow_file ? 1u : 0u) +
                                      (c.s.m * c.s.p > MAX_MEMORY_ELEMENTS ? 1u : 0u));
    }

    reset_store();
    auto values = rounding_values(97 * 97, 99);
    values[97 * 5 + 5] = -nan;
    values[97 * 6 + 5] = nan;
    auto square = holding({97, 97}, values);
    ASSERT_TRUE(square->overflow_file);
    auto actual = product_of(square.get(), square.get(), 97, 97);
    EXPECT_EQ(first_difference(ordered(values, values, {97, 97, 97}), actual, false), -1);
}

TEST_F(matrix_product_test, refuses_shapes_before_making_anything) {
    auto a = shaped({2, 3});
    auto column = shaped({3});
    EXPECT_EQ(matrix_product(a.get(), a.get()), nullptr);
    EXPECT_EQ(error_code, 15);
    EXPECT_STREQ(error_detail, "when operand 1 columns not = operand 2 rows");
    clear_error();
    // A column has one column: only a single row may follow it.
    EXPECT_EQ(matrix_product(column.get(), a.get()), nullptr);
    EXPECT_EQ(error_code, 15);
    clear_error();
    // 65536 x 65536 results have one element too many.
    auto long_column = shaped({65536});
    auto long_row = shaped({1, 65536});
    EXPECT_EQ(matrix_product(long_column.get(), long_row.get()), nullptr);
    EXPECT_EQ(error_code, 15);
    EXPECT_STREQ(error_detail, "with more than 4294967295 elements");
    EXPECT_EQ(files().size(), 2u);  // the operands' own
}

// Every allocation of a blocked product (the result and the packed copies)
// fails in turn: each time the product stops with error 36 and leaves no file.
TEST_F(matrix_product_test, memory_running_short_is_error_36) {
    auto a_values = rounding_values(100 * 100, 3);
    auto a = holding({100, 100}, a_values);
    const auto expected = plain(a_values, a_values, {100, 100, 100});
    bool ran_through = false;
    int failures = 0;
    for (long n = 0; !ran_through; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n);
        allocation_failure_countdown = n;
        matrix* result = matrix_product(a.get(), a.get());
        ran_through = allocation_failure_countdown >= 0;
        allocation_failure_countdown = -1;
        if (result) {
            EXPECT_EQ(error_code, 0);
            EXPECT_EQ(elements_of(result), expected);
        } else {
            ++failures;
            EXPECT_EQ(error_code, 36);
        }
        free_temporaries();
        clear_error();
        EXPECT_EQ(files().size(), 1u);  // a's own
        ASSERT_LT(n, 100);
    }
    EXPECT_GE(failures, 3);  // the result's record and name, and a packed copy
}

TEST_F(matrix_product_test, an_operand_file_that_went_is_error_21) {
    auto a = holding({100, 100}, rounding_values(100 * 100, 4));
    std::filesystem::remove(a->overflow_file.get());
    EXPECT_EQ(matrix_product(a.get(), a.get()), nullptr);
    EXPECT_EQ(error_code, 21);
    EXPECT_STREQ(error_detail, "--INTERNAL WORK MATRIX-- not found");
    free_temporaries();
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// A signal that arrives during a long product is acted on inside it: in the
// blocked kernel and while NaN rows are formed again. (A process that is asked
// to end exits with 128 + the signal's number.)
TEST_F(matrix_product_test, a_pending_signal_ends_the_product) {
    struct signal_case {
        const char* what;
        uint32_t n;
        double corner;
    };
    const signal_case cases[] = {
        {"blocked kernel", 200, 1.0},
        {"NaN rows", 10, nan},  // 1000 terms: the row loop, which does not look
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.what);
        auto values = rounding_values(std::size_t{c.n} * c.n, 6);
        values[0] = c.corner;
        auto a = holding({c.n, c.n}, values);
        EXPECT_EXIT(
            {
                install_signal_handlers([](int number) { std::_Exit(128 + number); }, false);
                pending_signal = SIGTERM;
                matrix_product(a.get(), a.get());
                std::exit(0);
            },
            ::testing::ExitedWithCode(128 + SIGTERM), "");
    }
}

// Ctrl-C at a terminal stops the product in the same places, with error 58:
// the result is given up, and freeing the temporaries deletes its file.
TEST_F(matrix_product_test, an_interrupt_stops_the_product_with_error_58) {
    for (double corner : {1.0, nan}) {
        SCOPED_TRACE(corner);
        uint32_t n = std::isnan(corner) ? 10 : 200;
        auto values = rounding_values(std::size_t{n} * n, 7);
        values[0] = corner;
        auto a = holding({n, n}, values);
        pending_interrupt = 1;
        EXPECT_EQ(matrix_product(a.get(), a.get()), nullptr);
        EXPECT_EQ(error_code, ERROR_INTERRUPTED);
        EXPECT_EQ(pending_interrupt, 0);
        clear_error();
        free_temporaries();
        EXPECT_EQ(files().size(), a->overflow_file ? 1u : 0u);
    }
}

}  // namespace
