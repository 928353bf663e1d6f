// SPDX-License-Identifier: GPL-3.0-or-later
// Scanning names out of statement text and finding the built-in names: the
// 21-character cut, trimming (any white space at either end, inner blanks
// kept), the characters that end a name or are refused, and lookups whatever
// the case of the letters.
#include <gtest/gtest.h>

#include <string>

#include "compiler/name_tables.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"

namespace {

// A row pairs a text with what scanning leaves of it. A refused character (57) does not empty the
// name: "a#b+1" still yields "a#b".
struct scan_case {
    const char* text;
    const char* name;  // the name scanned
    int error;         // 0 or 57
};

TEST(scan_name, cuts_trims_and_checks_names) {
    const scan_case cases[] = {
        {"x", "x", 0},
        {"x+1", "x", 0},
        {"rate = 2", "rate", 0},
        {"my var*2", "my var", 0},
        {"my  var \t=", "my  var", 0},
        {"\vname\v;", "name", 0},
        {" \t x", "x", 0},
        {"a\vb", "a\vb", 57},
        {"a#b+1", "a#b", 57},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstu", 0},
        {"abc                  d", "abc", 0},
        {"x\"y", "x", 0},
        {"x\ny", "x", 0},
        {"x\ry", "x", 0},
        {"x\fy", "x", 0},
        {"it's $1.5", "it's $1.5", 0},
        {"(x", "", 0},
        {"", "", 0},
        {"\xe9t\xe9", "\xe9t\xe9", 57},
    };
    for (const scan_case& c : cases) {
        // error_code outlives a call, so a 57 from one row would otherwise be counted against the
        // next.
        clear_error();
        char name[MAX_NAME + 1];
        int scanned;
        int length = scan_name(c.text, name, &scanned);
        // Counts the raw bytes independently, blanks at the ends included: "my  var \t=" scans 9
        // bytes but gives a name of length 7. The 26 letters stop at MAX_NAME, and shorter texts
        // rely on ends_name accepting the terminating zero.
        int until_end = 0;
        while (until_end < MAX_NAME && !ends_name(c.text[until_end])) ++until_end;
        EXPECT_EQ(scanned, until_end) << "text [" << c.text << "]";
        EXPECT_EQ(std::string(name), c.name) << "text [" << c.text << "]";
        EXPECT_EQ(length, static_cast<int>(std::string(c.name).size())) << "text [" << c.text << "]";
        EXPECT_EQ(error_code, c.error) << "text [" << c.text << "]";
    }
    clear_error();
}

TEST(builtin_names, are_found_in_any_case_and_only_by_their_own_names) {
    ASSERT_NE(find_reserved_constant("_pi"), nullptr);
    // Comparing pointers shows that both spellings reach the same table entry, not merely equal
    // values.
    EXPECT_EQ(find_reserved_constant("_PI"), find_reserved_constant("_pi"));
    EXPECT_EQ(find_reserved_constant("_Sqrt_2"), &reserved_constants[14]);
    // This entry and the next are the table's first and last, where a search with a wrong bound
    // would miss.
    EXPECT_EQ(find_reserved_constant("_1_pi"), &reserved_constants[0]);
    EXPECT_EQ(find_reserved_constant("_true"), &reserved_constants[RESERVED_CONSTANT_COUNT - 1]);
    // Near misses: a name without its underscore, a shortened one and a lengthened one must not
    // match.
    for (const char* missing : {"pi", "_p", "_pi_", "_", "", "sin", "_tolerance"})
        EXPECT_EQ(find_reserved_constant(missing), nullptr) << missing;

    const builtin_entry* sqrt_entry = find_builtin_function("SqRt");
    ASSERT_NE(sqrt_entry, nullptr);
    EXPECT_EQ(sqrt_entry->value, FN_SQRT);
    EXPECT_EQ(find_builtin_function("ARCTAN_4")->value, FN_ARCTAN4);
    EXPECT_EQ(find_builtin_function("abs"), &builtin_functions[0]);
    EXPECT_EQ(find_builtin_function("TAN"), &builtin_functions[BUILTIN_FUNCTION_COUNT - 1]);
    // "a" sorts before abs and "zzz" after tan, the first and last entries, so these lookups run
    // off either end.
    for (const char* missing : {"sin2", "si", "_pi", "", "zzz", "a"})
        EXPECT_EQ(find_builtin_function(missing), nullptr) << missing;
}

}  // namespace
