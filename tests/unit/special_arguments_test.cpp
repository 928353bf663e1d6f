// SPDX-License-Identifier: GPL-3.0-or-later
// The value arguments a numerical method reads with `evaluate_argument`: one
// that has no argument separator after it is error 55 ("Syntax error in root
// function") for a root finder, and integ_a_simpson reports it for either limit
// as its own error 54. A compiled statement never gets this far (the special
// call is checked for all its separators before the method runs), so the
// methods are given hand-made code strings here.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/compiled_statement.h"
#include "compiler/token_bytes.h"
#include "numeric/integration.h"
#include "numeric/roots.h"
#include "store_fixture.h"

namespace {

class special_arguments : public store_test {
protected:
    // Operand cells holding the constants 1, 2, ... (`count` of them).
    static std::unique_ptr<operand_cell> constants(int count) {
        std::unique_ptr<operand_cell> first;
        for (int k = count; k >= 1; --k) {
            auto cell = try_new<operand_cell>();
            cell->constant = make_single_value(k);
            cell->value = cell->constant.get();
            cell->next = std::move(first);
            first = std::move(cell);
        }
        return first;
    }
};

using method = matrix* (*)(matrix*, const unsigned char*, operand_cell*);

struct unfinished_arguments {
    const char* what;
    std::vector<unsigned char> code;  // the arguments after the variable's separator
    int operands;
};

const unfinished_arguments cases[] = {
    {"the first value argument", {TK_OPERAND, 0}, 1},
    {"the second value argument", {TK_OPERAND, TK_ARG_SEP, TK_OPERAND, 0}, 2},
};

TEST_F(special_arguments, a_value_argument_without_its_separator) {
    const struct {
        const char* name;
        method run;
        int error;
    } methods[] = {
        {"integ_a_simpson", integ_a_simpson, 54},
        {"root_inthalf", root_inthalf, 55},
        {"root_secant", root_secant, 55},
    };
    matrix* t = variable("t");
    for (const auto& m : methods) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << m.name << ", " << c.what);
            clear_error();
            auto cells = constants(c.operands);
            EXPECT_EQ(m.run(t, c.code.data(), cells.get()), nullptr);
            EXPECT_EQ(error_code, m.error);
            free_temporaries();
            free_operand_list(std::move(cells));
        }
    }
    clear_error();
    auto cells = constants(1);
    EXPECT_EQ(root_newton(t, cases[0].code.data(), cells.get()), nullptr);
    EXPECT_EQ(error_code, 55) << "root_newton's start value";
    free_operand_list(std::move(cells));
}

}  // namespace
