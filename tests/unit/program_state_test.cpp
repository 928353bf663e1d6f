// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own start and end: after a run that changed the state of
// every module it can reach, `end_program` and `start_program` leave the
// program as a fresh start does, so that the same statements print the same
// again. A module whose state the start forgets shows here.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "driver/input.h"
#include "driver/report.h"
#include "driver/signals.h"
#include "store_fixture.h"

namespace {

using program_state = store_test;

// Shows the state that statements can see: the variables, the history file,
// the number format, a method parameter, the overflow file names (a new large
// array's file) and the line numbers of a report; and what it shows after
// start-up.
constexpr const char* PROBE =
    "show variable list.\n"
    "history name:\n"
    "1/3;\n"
    "_tolerance;\n"
    "create array: big[100,100];\n"
    "show array structure: big\n"
    "1 +;\n";
constexpr const char* PROBE_AT_START =
    "No variables found.\n"
    "<no history opened>\n"
    "File is closed.\n"
    " 0.33333333333333\n"
    " 1e-12         \n"
    "found matrix = big\n"
    "memory overflow file = TMP1.$$$\n"
    "total elements = 10000\n"
    "dimension count = 2\n"
    "dimensions: 100 100\n"
    "File statements.txt:  ERROR ON LINE 7:\n"
    "Last active character in line is invalid: [+].\n";

// Changes all of that, leaves an error reported, and ends with quit.
constexpr const char* CHANGES =
    "_outnum_type e\n"
    "_scale 5 2\n"
    "_tolerance = 1;\n"
    "x = 5;\n"
    "create array: c[200,100];\n"
    "open history file: run.log\n"
    "1/0;\n"
    "quit\n";

TEST_F(program_state, a_new_start_forgets_what_a_run_changed) {
    ASSERT_EQ(printed_while([] { run_statement_file(PROBE); }), PROBE_AT_START);

    printed_while([] { run_statement_file(CHANGES); });
    ASSERT_TRUE(error_ever_reported);
    // State that no statement shows: a signal and an interrupt noted, the
    // statement sources given up after an interrupt, a forced allocation
    // failure pending, an error left unreported.
    pending_signal = SIGTERM;
    pending_interrupt = 1;
    sources_interrupted = 1;
    allocation_failure_countdown = 1000;
    set_error(5);

    end_program();
    start_program();
    EXPECT_EQ(pending_signal, 0);
    EXPECT_EQ(pending_interrupt, 0);
    EXPECT_EQ(allocation_failure_countdown, -1);
    EXPECT_EQ(error_code, 0);
    EXPECT_FALSE(error_ever_reported);
    EXPECT_EQ(printed_while([] { run_statement_file(PROBE); }), PROBE_AT_START);
}

}  // namespace
