// SPDX-License-Identifier: GPL-3.0-or-later
// Memory faults: every fallible allocation a statement makes is made to fail in
// turn (through `allocation_failure_countdown`). Each time the statement must
// either stop with error 36 ("Out of memory") (or 29 where the adaptive
// integral's interval stack cannot grow), or give its normal result (element
// memory that is refused is replaced by an overflow file); the variables that
// existed before must keep their values, and no overflow file may be left
// beyond those of the existing variables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "store_fixture.h"
#include "throwing_new.h"

namespace {

// The variables every statement meets: a small array in memory, a large one
// in an overflow file, and a single value.
constexpr const char* SETUP =
    "create array: a[3,3];\n"
    "a = 1, 2, 3, 4, 5, 6, 7, 8, 9;\n"
    "create array: big[100,100];\n"
    "big[1,1] = 4;\n"
    "x = 2;\n";
// Prints everything SETUP made.
constexpr const char* CHECK = "a;\nx;\nbig[1,1];\nbig[100,100];\nshow array structure: big\n";

// Statements through every subsystem that allocates: compiler, evaluation,
// operators, functions, matrix product, assignment, declaration, numerical
// methods, commands, column add and the data files.
constexpr const char* STATEMENTS[] = {
    "y = sum(a * a + a * x);\n",
    "sum(big * 2) - x;\n",
    "-big + big;\n",
    "identity(a) + a / x;\n",
    "create array: c[4];\n",
    "create array: huge[200,100];\n",
    "redimension array: a[2];\n",
    "big[2,2] = x + 5;\n",
    "a = 9, 8, 7, 6, 5, 4, 3, 2, 1;\n",
    // (A numerical method that fails keeps the last value it tried in its
    // variable, so that variable, t, is not one of the checked ones.)
    "root_newton(t, 1, t*t-2, 2*t) + derivative_1(t, t^3) * x;\n",
    "integ_a_simpson(t, 0, 1, t*x) + integ_list(1, a) + sum(derive_list(1, a));\n",
    "show variable list.\n",
    "print: sin(x) * a\n",
    "add into: total\n1\nx * 2\nendadd\n",
    // (The large file, 40000 values, passes through the reader's spool.)
    "read array: a from small.csv\n",
    "read array: big from large.csv\n",
    "write array: big to out.csv\n",
};

// The data files the read statements read.
void write_data_files() {
    std::ofstream("small.csv") << "x, y\n1, 2\n3, 4\n";
    std::ofstream large("large.csv");
    for (int k = 1; k <= 40000; ++k) large << k << '\n';
}

class memory_faults : public store_test {
protected:
    // Runs `text` as a statement file and returns what it printed (and a note
    // when a std::bad_alloc came out of the run). With `throwing_at` 0 or
    // more, that throwing allocation of the run fails; `throwing_left` is then
    // what the run left of the countdown (-1 when the allocation was made).
    static std::string run(const std::string& text, long throwing_at = -1) {
        bool escaped = false;
        write_statement_file(text);
        std::string printed = printed_while([&] {
            throwing_new_countdown = throwing_at;
            try {
                run_file(STATEMENT_FILE);
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            throwing_left = throwing_new_countdown;
            throwing_new_countdown = -1;
        });
        std::filesystem::remove(STATEMENT_FILE);
        return printed + (escaped ? "<std::bad_alloc escaped>" : "");
    }

    static int overflow_files() {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().extension() == ".$$$") ++n;
        return n;
    }

    static inline long throwing_left = -1;
};

TEST_F(memory_faults, each_failed_allocation_stops_the_statement_with_error_36) {
    write_data_files();
    ASSERT_EQ(run(SETUP), "");
    const std::string untouched = run(CHECK);
    ASSERT_NE(untouched.find("memory overflow file = TMP"), std::string::npos);
    const std::string variables = run("show variable list.\n");
    for (const char* statement : STATEMENTS) {
        reset_store();
        ASSERT_EQ(run(SETUP), "");
        const std::string normal = run(statement);
        ASSERT_EQ(normal.find("ERROR"), std::string::npos) << statement << normal;
        const bool integral = std::strstr(statement, "integ_a_simpson") != nullptr;
        bool interval_stack_failed = false;
        bool ran_through = false;
        for (long n = 0; !ran_through; ++n) {
            SCOPED_TRACE(::testing::Message() << "statement " << statement << "allocation " << n);
            reset_store();
            ASSERT_EQ(run(SETUP), "");
            allocation_failure_countdown = n;
            std::string printed = run(statement);
            ran_through = allocation_failure_countdown >= 0;
            allocation_failure_countdown = -1;
            if (!ran_through && printed != normal) {
                // The first report is the shortage (the lines of an abandoned
                // column add are then read as statements of their own).
                std::size_t report = printed.find("ERROR ON LINE");
                ASSERT_NE(report, std::string::npos) << printed;
                std::string message = printed.substr(printed.find('\n', report) + 1);
                message = message.substr(0, message.find('\n') + 1);
                if (integral && message == "Out of memory in integral calculation.\n")
                    interval_stack_failed = true;
                else
                    EXPECT_EQ(message, "Out of memory.\n") << printed;
                // The existing variables are as they were, unless the
                // statement is an assignment to them that got that far.
                if (std::strncmp(statement, "a =", 3) != 0 && std::strncmp(statement, "big[", 4) != 0) {
                    EXPECT_EQ(run(CHECK), untouched);
                }
                // A declaration that failed leaves no new variable.
                if (std::strncmp(statement, "create array:", 13) == 0) {
                    EXPECT_EQ(run("show variable list.\n"), variables) << printed;
                }
                EXPECT_EQ(overflow_files(), 1);  // only big's
            }
            ASSERT_LT(n, 10000) << "the statement never ran through";
        }
        EXPECT_EQ(interval_stack_failed, integral) << statement;
    }
}

// Data files with memory running short at each allocation in turn: either
// error 36 with every variable and file as they were, or the whole effect
// (element memory that is refused is replaced by an overflow file, which the
// probes do not show). A probe after each run shows which.
TEST_F(memory_faults, data_files_are_read_and_written_whole_or_not_at_all) {
    write_data_files();
    struct step {
        const char* statement;
        const char* probe;
    };
    const step steps[] = {
        {"read array: a from small.csv\n", "a;\n"},
        {"read array: fresh from small.csv\n", "show variable list.\n"},
        {"read array: big from large.csv\n", "sum(big);\nbig[40000];\n"},
        {"write array: big to out.csv\n", "read array: copy from out.csv\nsum(copy);\n"},
    };
    for (const step& s : steps) {
        reset_store();
        ASSERT_EQ(run(SETUP), "");
        const std::string before = run(s.probe);
        reset_store();
        ASSERT_EQ(run(SETUP), "");
        ASSERT_EQ(run(s.statement), "") << s.statement;
        const std::string after = run(s.probe);
        ASSERT_NE(before, after) << s.statement;
        bool ran_through = false;
        for (long n = 0; !ran_through; ++n) {
            SCOPED_TRACE(::testing::Message() << "statement " << s.statement << "allocation " << n);
            reset_store();
            std::filesystem::remove("out.csv");
            ASSERT_EQ(run(SETUP), "");
            allocation_failure_countdown = n;
            std::string printed = run(s.statement);
            ran_through = allocation_failure_countdown >= 0;
            allocation_failure_countdown = -1;
            if (printed.empty()) {
                EXPECT_EQ(run(s.probe), after);
                continue;
            }
            EXPECT_EQ(printed.substr(printed.find('\n') + 1), "Out of memory.\n");
            EXPECT_EQ(overflow_files(), 1);  // only big's
            EXPECT_EQ(run(s.probe), before);
            ASSERT_LT(n, 1000) << "the statement never ran through";
        }
    }
}

// Memory running short in the middle of a run does not end it: the statement
// after the failed one runs normally.
TEST_F(memory_faults, the_next_statement_runs_normally) {
    allocation_failure_countdown = 0;
    std::string printed = run("1 + 2;\n3 * 4;\n");
    EXPECT_EQ(printed, "File statements.txt:  ERROR ON LINE 1:\nOut of memory.\n 12            \n");
}

// Memory running short inside a standard string or container (the throwing
// operator new: line texts, command phrases, names, file names) is error 36 for the
// statement or command under way, at each such allocation in turn, and the
// statement after it runs normally. (The data lines of the column add end in
// a comment, so that they are statements of their own when the add is
// abandoned.)
TEST_F(memory_faults, a_throwing_allocation_stops_only_its_own_statement) {
    const std::string text =
        "x = 2;\n"
        "show variable list.\n"
        "open history file: a-long-history-name.log\n"
        "add into: a long variable name\n"
        "1;\n"
        "x * 2;\n"
        "endadd;\n"
        "close history file.\n"
        "write array: x to x.csv\n"
        "read array: y from x.csv\n"
        "12345 + 1;\n";
    const std::string normal = run(text);
    const std::string last = " 12346         \n";
    ASSERT_EQ(normal, "[x]\n" + last);
    bool ran_through = false;
    for (long n = 0; !ran_through; ++n) {
        SCOPED_TRACE(::testing::Message() << "throwing allocation " << n);
        reset_store();
        std::filesystem::remove("a-long-history-name.log");
        std::string printed = run(text, n);
        ran_through = throwing_left >= 0;
        if (!ran_through && printed != normal) {
            std::size_t report = printed.find("ERROR ON LINE");
            ASSERT_NE(report, std::string::npos) << printed;
            EXPECT_EQ(printed.substr(printed.find('\n', report) + 1, 15), "Out of memory.\n") << printed;
            ASSERT_GE(printed.size(), last.size()) << printed;
            EXPECT_EQ(printed.substr(printed.size() - last.size()), last) << printed;
        }
        ASSERT_LT(n, 1000) << "the statements never ran through";
    }
}

}  // namespace
