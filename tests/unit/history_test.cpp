// SPDX-License-Identifier: GPL-3.0-or-later
// The history file's buffer: texts handed over in pieces reach the file byte
// for byte, whether a line fits the buffer, makes it grow, is longer than the
// longest line kept whole, or finds no memory to grow into.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "commands/history.h"
#include "store_fixture.h"

namespace {

using history_buffer = store_test;

std::string file_text(const char* name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(history_buffer, every_byte_reaches_the_file_once_in_order) {
    struct case_row {
        std::size_t line_length;  // the first line, without its line end
        bool growth_refused;      // no memory for a larger buffer
    };
    const case_row cases[] = {
        {100, false},     {65535, false},   {65536, false},  {65537, false},
        {200000, false},  {3 << 20, false}, {200000, true},  {65536, true},
    };
    for (const case_row& row : cases) {
        SCOPED_TRACE(::testing::Message() << row.line_length << (row.growth_refused ? " refused" : ""));
        reset_store();
        std::remove("h.log");
        open_history("h.log");
        ASSERT_EQ(error_code, 0);
        std::string expected;
        for (std::size_t i = 0; i < row.line_length; ++i) expected.push_back(static_cast<char>('a' + i % 26));
        expected += "\nshort line\n";
        if (row.growth_refused) allocation_failure_countdown = 0;
        // Handed over in pieces of 1000 bytes, as the output primitives do.
        for (std::size_t at = 0; at < expected.size(); at += 1000)
            history_write(expected.data() + at, std::min<std::size_t>(1000, expected.size() - at));
        allocation_failure_countdown = -1;
        flush_history();
        EXPECT_EQ(error_code, 0);
        EXPECT_EQ(file_text("h.log"), expected);
        close_history();
        EXPECT_EQ(file_text("h.log"), expected);
    }
}

}  // namespace
