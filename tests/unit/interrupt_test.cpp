// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C at a terminal, as the program sees it: an interrupt noted by the
// handler stops the statement under way with error 58 at the next place that
// looks, and a file or string it stops is given up with the start-up's
// remaining statement sources. (The terminal test presses the keys.)
#include <gtest/gtest.h>

#include <string>

#include "driver/input.h"
#include "driver/signals.h"
#include "store_fixture.h"

namespace {

using interrupt_test = store_test;

// Every element loop (the operators', the functions', assignment's and
// printing's) goes through `for_each_piece`: an interrupt that arrives during
// one piece stops the loop before the next.
TEST_F(interrupt_test, an_element_loop_stops_after_the_piece_under_way) {
    int visited = 0;
    for_each_piece(3 * PIECE_ELEMENTS, [&](uint32_t, uint32_t) {
        ++visited;
        pending_interrupt = 1;
        return true;
    });
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(error_code, ERROR_INTERRUPTED);
    EXPECT_EQ(pending_interrupt, 0);
}

// An interrupt between the statements of a file: the statement about to be
// read is the one reported, and neither the rest of the file nor a later file
// or string runs; the console would read on.
TEST_F(interrupt_test, an_interrupted_file_gives_up_the_remaining_sources) {
    run_statement_file("x = 1;\n");
    pending_interrupt = 1;
    std::string shown = printed_while([] {
        run_statement_file("x = 2;\nx = 3;\n");
        run_string("x = 4");
        run_statement_file("x = 5;\n");
    });
    EXPECT_EQ(shown, "File statements.txt:  ERROR ON LINE 1:\nInterrupted.\n");
    EXPECT_TRUE(sources_interrupted);
    EXPECT_EQ(first_element(find_variable("x")->value.get()), 1.0);
}

}  // namespace
