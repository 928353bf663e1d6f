// SPDX-License-Identifier: GPL-3.0-or-later
// The precedence rules of the evaluation machine, cell by cell: for every
// incoming byte (rows) and every byte on top of the operator stack (columns),
// an expression whose value tells whether the top was applied first (R) or
// left in place (S). Each expression is compiled from text and evaluated; the
// values are compared exactly, so sums that differ only in the last bit tell
// the grouping apart. The cells that no compiled statement can reach (a
// bracket or comma closed with no bracket open) run hand-made code strings
// over the operands of a compiled statement.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/token_bytes.h"
#include "eval/machine.h"
#include "store_fixture.h"

namespace {

class precedence_test : public store_test {
protected:
    // The value of `text` as one expression statement, or NaN with the error
    // left in `error_code`.
    static double value_of(const char* text) {
        auto statement = compile_statement(text);
        if (error_code || !statement) return std::nan("");
        operand_cell* cursor = nullptr;
        matrix* value = evaluate_expression(statement->code.get(), statement->operands.get(), &cursor);
        if (error_code) return std::nan("");
        EXPECT_EQ(cursor, nullptr) << text << ": every operand cell is consumed";
        EXPECT_EQ(value->element_count, 1u) << text;
        double x = first_element(value);
        free_temporaries();
        return x;
    }

    // Runs `code` (ending in 0) over the operand cells compiled from `text`.
    static void run_over(const char* text, std::vector<unsigned char> code) {
        auto statement = compile_statement(text);
        ASSERT_EQ(error_code, 0) << text;
        code.push_back(0);
        operand_cell* cursor = nullptr;
        EXPECT_EQ(evaluate_expression(code.data(), statement->operands.get(), &cursor), nullptr);
    }
};

struct precedence_cell {
    const char* incoming;
    const char* top;
    const char* text;
    double value;  // the value when the rule holds
};

// The opposite rule would give another value in every row: noted after each.
const precedence_cell cells[] = {
    // + and binary - reduce everything down to a bracket or comma.
    {"+", "+", "0.1 + 0.2 + 0.3", (0.1 + 0.2) + 0.3},      // S: 0.1 + (0.2 + 0.3)
    {"+", "-", "10 - 4 + 3", 9},                          // S: 3
    {"-", "+", "0.1 + 0.2 - 0.3", (0.1 + 0.2) - 0.3},      // S: 0.1 + (0.2 - 0.3)
    {"-", "-", "10 - 4 - 3", 3},                          // S: 9
    {"+", "*", "2 * 3 + 4", 10},                          // S: 14
    {"-", "*", "2 * 3 - 4", 2},                           // S: -2
    {"+", "/", "8 / 4 + 4", 6},                           // S: 1
    {"-", "/", "8 / 4 - 1", 1},                           // S: 8 / 3
    {"+", "^", "2 ^ 3 + 1", 9},                           // S: 16
    {"-", "^", "2 ^ 3 - 1", 7},                           // S: 4
    {"+", "negate", "-2 + 3", 1},                         // S: -5
    {"-", "negate", "-(2) - 3", -5},                      // S: 1
    {"+", "(", "2 * (3 + 4)", 14},                        // R: the bracket dropped early
    {"-", "(", "2 * (3 - 4)", -2},
    {"+", ",", "mod(7, 2 + 3)", 2},                       // R: the comma applied as an operator
    {"-", ",", "mod(7, 9 - 4)", 2},
    {"+", "empty", "1 + 2", 3},
    // * and / reduce ^, * and / only.
    {"*", "+", "1 + 2 * 3", 7},                           // R: 9
    {"/", "+", "1 + 6 / 3", 3},                           // R: 7 / 3
    {"*", "-", "10 - 2 * 3", 4},                          // R: 24
    {"/", "-", "10 - 6 / 2", 7},                          // R: 2
    {"*", "*", "0.1 * 3 * 0.7", (0.1 * 3) * 0.7},          // S: 0.1 * (3 * 0.7)
    {"/", "*", "12 * 2 / 3", 8},
    {"*", "/", "12 / 2 * 3", 18},                         // S: 2
    {"/", "/", "12 / 2 / 3", 2},                          // S: 18
    {"*", "^", "2 ^ 3 * 2", 16},                          // S: 64
    {"/", "^", "2 ^ 6 / 2", 32},                          // S: 8
    {"*", "negate", "-2 * 3", -6},
    {"*", "(", "(2 * 3)", 6},
    {"/", "(", "2 * (12 / 4)", 6},
    {"*", ",", "mod(7, 2 * 3)", 1},
    {"/", ",", "mod(7, 12 / 2)", 1},
    {"*", "empty", "2 * 3", 6},
    // ^ reduces nothing: it groups from the right.
    {"^", "+", "1 + 2 ^ 3", 9},                           // R: 27
    {"^", "-", "10 - 2 ^ 3", 2},                          // R: 512
    {"^", "*", "2 * 3 ^ 2", 18},                          // R: 36
    {"^", "/", "64 / 2 ^ 3", 8},                          // R: 32768
    {"^", "^", "2 ^ 3 ^ 2", 512},                         // R: 64
    {"^", "negate", "-2 ^ 2", 4},                         // the negation binds first: (-2) ^ 2
    {"^", "(", "(2 ^ 3)", 8},
    {"^", ",", "mod(9, 2 ^ 2)", 1},
    {"^", "empty", "2 ^ 10", 1024},
    // Unary minus reduces nothing and negates only the operand that follows.
    {"negate", "+", "1 + -2", -1},
    {"negate", "-", "3 - -2", 5},
    {"negate", "*", "2 * -3 ^ 2", 18},                    // (-3) ^ 2, not -(3 ^ 2)
    {"negate", "/", "1 / -4", -0.25},
    {"negate", "^", "2 ^ -1 ^ 2", 2},                     // 2 ^ ((-1) ^ 2)
    {"negate", "negate", "--2", 2},
    {"negate", "(", "(-2)", -2},
    {"negate", ",", "mod(7, --3)", 1},
    {"negate", "empty", "-(1 + 2)", -3},
    // A closing bracket or comma reduces down to its bracket or comma.
    {")", "+", "(0.1 + 0.2 + 0.3)", (0.1 + 0.2) + 0.3},
    {")", "-", "(1 - 2) * 3", -3},
    {")", "*", "(2 * 3) ^ 2", 36},
    {")", "/", "(12 / 4) ^ 2", 9},
    {")", "^", "(2 ^ 2) ^ 3", 64},
    {")", "negate", "(-2) ^ 2", 4},
    {")", "(", "((5))", 5},
    {")", ",", "mod(9, (4))", 1},
    {",", "+", "mod(1 + 6, 4)", 3},
    {",", "-", "mod(9 - 2, 4)", 3},
    {",", "*", "mod(2 * 5, 4)", 2},
    {",", "/", "mod(20 / 2, 4)", 2},
    {",", "^", "mod(3 ^ 2, 5)", 4},
    {",", "negate", "mod(--9, 5)", 4},
    {",", "(", "mod((9), 5)", 4},
};

TEST_F(precedence_test, every_cell_of_the_matrix) {
    for (const precedence_cell& cell : cells) {
        SCOPED_TRACE(std::string(cell.incoming) + " against " + cell.top + ": " + cell.text);
        clear_error();
        double x = value_of(cell.text);
        ASSERT_EQ(error_code, 0);
        EXPECT_EQ(x, cell.value);
    }
}

TEST_F(precedence_test, negation_inverts_the_sign_of_zero) {
    double x = value_of("-0");
    EXPECT_EQ(x, 0.0);
    EXPECT_TRUE(std::signbit(x));
    EXPECT_FALSE(std::signbit(value_of("--0")));
}

TEST_F(precedence_test, negating_an_element_leaves_the_array) {
    matrix* a = declare("a", {3});
    ASSERT_NE(a, nullptr);
    for (uint32_t k = 0; k < 3; ++k) write_one_element(a, k, k + 1.0);
    EXPECT_EQ(value_of("-a[2]"), -2.0);
    EXPECT_EQ(value_of("-a[2] ^ 2"), 4.0);
    EXPECT_EQ(value_of("a[2] - -a[2]"), 4.0);
    EXPECT_EQ(elements_of(a), (std::vector<double>{1, 2, 3}));
}

// The cell "comma against comma": a subscript list of three, each subscript
// reduced down to the comma before it.
TEST_F(precedence_test, a_comma_stops_at_the_comma_before_it) {
    matrix* c = declare("c", {2, 2, 2});
    ASSERT_NE(c, nullptr);
    write_one_element(c, 5, 6.0);  // c[1, 2, 2]
    write_one_element(c, 7, 8.0);  // c[2, 2, 2]
    EXPECT_EQ(value_of("c[1, 2, 1 + 1]"), 6.0);
    EXPECT_EQ(value_of("c[1 + 1, 1 * 2, 2 ^ 1]"), 8.0);
}

// A leading + is binary: it finds no left operand.
TEST_F(precedence_test, a_leading_plus_underflows_the_operands) {
    EXPECT_TRUE(std::isnan(value_of("+5")));
    EXPECT_EQ(error_code, 44);
}

TEST_F(precedence_test, two_values_left_are_a_malformed_equation) {
    EXPECT_TRUE(std::isnan(value_of("2 3")));
    EXPECT_EQ(error_code, 18);
    clear_error();
    EXPECT_TRUE(std::isnan(value_of("(2)(3)")));
    EXPECT_EQ(error_code, 18);
}

// The cells marked E: a closing bracket or a comma with no bracket open pops
// the empty operator stack. The compiler refuses such statements, so the code
// strings are made by hand.
TEST_F(precedence_test, closing_with_no_bracket_open_underflows_the_operators) {
    run_over("1 + 2", {TK_OPERAND, TK_CLOSE});
    EXPECT_EQ(error_code, 46);
    clear_error();
    run_over("1 + 2", {TK_OPERAND, TK_COMMA, TK_OPERAND});
    EXPECT_EQ(error_code, 46);
    clear_error();
    run_over("1 + 2", {TK_OPERAND, TK_PLUS, TK_OPERAND, TK_CLOSE});
    EXPECT_EQ(error_code, 46);
}

// A comma left inside an unclosed bracket reaches the operator dispatch at the
// end of the scan, which names its byte.
TEST_F(precedence_test, a_leftover_comma_is_no_operator) {
    run_over("1 + 2", {TK_OPEN, TK_OPERAND, TK_COMMA, TK_OPERAND});
    EXPECT_EQ(error_code, 18);
    EXPECT_STREQ(error_detail, " [op-code 13]");
}

// A bracket left open at the end is dropped without touching the operands.
TEST_F(precedence_test, an_open_bracket_left_at_the_end_is_dropped) {
    auto statement = compile_statement("1 + 2");
    ASSERT_EQ(error_code, 0);
    const unsigned char code[] = {TK_OPEN, TK_OPERAND, TK_PLUS, TK_OPERAND, 0};
    operand_cell* cursor = nullptr;
    matrix* value = evaluate_expression(code, statement->operands.get(), &cursor);
    ASSERT_EQ(error_code, 0);
    EXPECT_EQ(first_element(value), 3.0);
}

}  // namespace
