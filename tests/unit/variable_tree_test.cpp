// SPDX-License-Identifier: GPL-3.0-or-later
// The variable tree: lookup and the neighbour given for a missing name,
// creation, in-order listing, and the shape rules every insertion and deletion
// must keep (names in order, leaves all at one depth and linked in order,
// nodes at least half full, each separator the lowest name below its child)
// over tables of insertion and deletion orders, long sorted runs and long
// names included; creation that runs out of memory halfway through the
// splits it needs; emptying the tree.
#include <array>
#include <cstring>
#include <random>
#include <set>

#include "store_fixture.h"

namespace {

using tree_test = store_test;

std::vector<std::string> listing() {
    std::vector<std::string> names;
    for_each_variable([&](const matrix& m) { names.push_back(m.name.get()); });
    return names;
}

const char* name_of(const var_node* node) { return node ? node->value->name.get() : "(none)"; }

// The key a node must hold for `name`, worked out here on its own: the first
// 24 bytes, zero-filled, as big-endian words.
std::array<uint64_t, NAME_KEY_WORDS> key_of(const char* name) {
    std::array<uint64_t, NAME_KEY_WORDS> key{};
    std::size_t length = std::strlen(name);
    for (std::size_t i = 0; i < NAME_KEY_BYTES; ++i) {
        uint64_t byte = i < length ? static_cast<unsigned char>(name[i]) : 0;
        key[i / 8] |= byte << (56 - 8 * (i % 8));
    }
    return key;
}

bool same_key(const uint64_t* stored, const char* name) {
    auto expected = key_of(name);
    return std::equal(expected.begin(), expected.end(), stored);
}

// Walks the tree checking its rules; collects the leaves in order.
struct tree_checker {
    std::vector<const var_leaf*> leaves;
    int leaf_depth = -1;
    int count = 0;

    // Checks the subtree at `node` whose names must be at or above `low` and
    // below `high` (null: unbounded); returns its lowest name, as held by the
    // variable's matrix.
    const char* check(const var_tree_node* node, int depth, const char* low, const char* high) {
        bool root = depth == 0;
        if (node->is_leaf) {
            EXPECT_GE(node->count, root ? 1 : TREE_MINIMUM);
            EXPECT_LE(node->count, TREE_ORDER);
            if (leaf_depth < 0) leaf_depth = depth;
            EXPECT_EQ(depth, leaf_depth) << "every leaf at one depth";
            const auto* leaf = static_cast<const var_leaf*>(node);
            leaves.push_back(leaf);
            for (int i = 0; i < TREE_ORDER; ++i) {
                const var_node& entry = leaf->entries[i];
                if (i >= leaf->count) {
                    EXPECT_EQ(entry.value, nullptr) << "an empty place holds no variable";
                    continue;
                }
                const char* name = entry.value->name.get();
                EXPECT_TRUE(same_key(entry.key, name)) << name;
                if (low) {
                    EXPECT_GE(std::strcmp(name, low), 0) << name << " not below " << low;
                }
                if (high) {
                    EXPECT_LT(std::strcmp(name, high), 0) << name << " below " << high;
                }
                if (i > 0) {
                    EXPECT_LT(std::strcmp(leaf->entries[i - 1].value->name.get(), name), 0) << name;
                }
                ++count;
            }
            return leaf->count ? leaf->entries[0].value->name.get() : nullptr;
        }
        const auto* branch = static_cast<const var_branch*>(node);
        EXPECT_GE(branch->count, root ? 2 : TREE_MINIMUM);
        EXPECT_LE(branch->count, TREE_ORDER);
        const char* lowest = nullptr;
        for (int i = 0; i < TREE_ORDER; ++i) {
            if (i >= branch->count) {
                EXPECT_EQ(branch->children[i], nullptr);
                continue;
            }
            const char* child_low = i == 0 ? low : branch->separators[i - 1].name;
            const char* child_high = i + 1 < branch->count ? branch->separators[i].name : high;
            const char* child_lowest = check(branch->children[i], depth + 1, child_low, child_high);
            if (i == 0) {
                lowest = child_lowest;
            } else {
                // The very text of the lowest variable's name, so it lives as long as that variable.
                const name_separator& separator = branch->separators[i - 1];
                EXPECT_EQ(separator.name, child_lowest) << "separator " << i - 1;
                EXPECT_TRUE(same_key(separator.key, child_lowest)) << child_lowest;
            }
        }
        return lowest;
    }
};

// The tree holds exactly `names` (in any order given) under every rule, and
// the in-order listing shows them sorted.
void expect_tree_holds(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        EXPECT_EQ(variable_root, nullptr);
        EXPECT_EQ(first_variable_leaf(), nullptr);
        return;
    }
    ASSERT_NE(variable_root, nullptr);
    tree_checker checker;
    checker.check(variable_root, 0, nullptr, nullptr);
    EXPECT_EQ(checker.count, static_cast<int>(names.size()));
    EXPECT_EQ(first_variable_leaf(), checker.leaves.front());
    for (std::size_t i = 0; i < checker.leaves.size(); ++i) {
        const var_leaf* next = i + 1 < checker.leaves.size() ? checker.leaves[i + 1] : nullptr;
        EXPECT_EQ(checker.leaves[i]->next, next) << "leaf " << i;
    }
    EXPECT_EQ(listing(), names);
}

// How many branches lie between the root and the leaves.
int branch_levels() {
    int levels = 0;
    for (const var_tree_node* node = variable_root; node && !node->is_leaf; ++levels)
        node = static_cast<const var_branch*>(node)->children[0];
    return levels;
}

void create_all(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        ASSERT_NE(store_test::variable(name.c_str()), nullptr) << name;
        ASSERT_EQ(error_code, 0);
    }
}

// "v000000", "v000001", ... in ascending order.
std::vector<std::string> numbered(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%06d", i);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> reversed(std::vector<std::string> names) {
    std::reverse(names.begin(), names.end());
    return names;
}

std::vector<std::string> shuffled(std::vector<std::string> names, unsigned seed) {
    std::mt19937 shuffle(seed);
    std::shuffle(names.begin(), names.end(), shuffle);
    return names;
}

// Lowest, highest, second lowest, second highest, ...
std::vector<std::string> from_both_ends(const std::vector<std::string>& names) {
    std::vector<std::string> order;
    for (std::size_t low = 0, high = names.size(); low < high;) {
        order.push_back(names[low++]);
        if (low < high) order.push_back(names[--high]);
    }
    return order;
}

// Names that differ only past their first 24 bytes, which is all a key holds,
// or in the 23rd and 24th bytes; enough of them to fill several leaves, so
// that separators between them must be told apart by the whole name.
std::vector<std::string> long_names() {
    const std::string stem(22, 'n');
    std::vector<std::string> names = {stem, stem + "a", stem + "b", stem.substr(0, 21), "", "n", stem + "a\x7f"};
    for (int i = 0; i < 120; ++i) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%d", i * 7 % 120);
        names.push_back(stem + "aa" + tail);
    }
    return names;
}

TEST_F(tree_test, find_reports_the_node_or_a_neighbour) {
    EXPECT_EQ(find_variable("x"), nullptr);
    EXPECT_FALSE(last_lookup_found);

    std::vector<std::string> names = shuffled(numbered(300), 9);
    for (const char* extra : {"m", "BB", "mm", "a", "zz"}) names.push_back(extra);
    create_all(names);
    ASSERT_GE(branch_levels(), 1);
    for (const auto& name : names) {
        const var_node* node = find_variable(name.c_str());
        EXPECT_TRUE(last_lookup_found) << name;
        EXPECT_EQ(name_of(node), name);
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const char* name : {"", "A", "b", "n", "zzz", "m ", "ma", "BA", "BBB", "_", "v", "v000150a", "v0001505"}) {
        const var_node* node = find_variable(name);
        EXPECT_FALSE(last_lookup_found) << name;
        ASSERT_NE(node, nullptr) << name;
        // The next higher name or the next lower one.
        auto after = std::upper_bound(sorted.begin(), sorted.end(), std::string(name));
        bool next_higher = after != sorted.end() && *after == name_of(node);
        bool next_lower = after != sorted.begin() && *(after - 1) == name_of(node);
        EXPECT_TRUE(next_higher || next_lower) << name << " gave " << name_of(node);
    }
}

TEST_F(tree_test, a_new_variable_is_one_zero_element_in_memory) {
    matrix* x = variable("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->element_count, 1u);
    EXPECT_EQ(x->dim_count, 1);
    EXPECT_EQ(x->dims[0], 1u);
    EXPECT_FALSE(x->overflow_file);
    EXPECT_EQ(first_element(x), 0.0);
    EXPECT_EQ(find_variable("x")->value.get(), x);
}

TEST_F(tree_test, creation_refuses_an_existing_name_and_four_dimensions) {
    create_all({"m", "b"});
    EXPECT_EQ(variable("b"), nullptr);
    EXPECT_EQ(error_code, 8);
    EXPECT_STREQ(error_detail, " because [b] already exists");
    clear_error();

    const uint32_t dims[4] = {1, 1, 1, 1};
    EXPECT_EQ(create_variable(try_copy_text("d4"), 4, dims), nullptr);
    EXPECT_EQ(error_code, 14);
    EXPECT_STREQ(error_detail, "");
    clear_error();
    expect_tree_holds({"m", "b"});
}

TEST_F(tree_test, listing_is_in_byte_order) {
    create_all({"a", "B", "_x", "ab", "a b", "A1", "$", "a.b", "a'"});
    EXPECT_EQ(listing(), (std::vector<std::string>{"$", "A1", "B", "_x", "a", "a b", "a'", "a.b", "ab"}));
}

TEST_F(tree_test, names_longer_than_the_key_are_told_apart) {
    const std::vector<std::string> names = long_names();
    create_all(shuffled(names, 7));
    ASSERT_GE(branch_levels(), 1);
    expect_tree_holds(names);
    for (const auto& name : names) {
        EXPECT_EQ(name_of(find_variable(name.c_str())), name);
        EXPECT_TRUE(last_lookup_found) << name;
    }
    const std::string stem(22, 'n');
    for (const std::string& missing : {stem + "aa120", stem + "a\x01", stem + "c", stem + "aa"}) {
        find_variable(missing.c_str());
        EXPECT_FALSE(last_lookup_found) << missing;
    }
    EXPECT_EQ(variable((stem + "aa17").c_str()), nullptr);
    EXPECT_EQ(error_code, 8);
}

// Every insertion and every deletion keeps the rules, whatever the order of
// the names; 600 names make a tree of two branch levels.
TEST_F(tree_test, insertions_and_deletions_keep_the_rules) {
    const std::vector<std::string> names = numbered(600);
    struct order_case {
        const char* title;
        std::vector<std::string> created;
        std::vector<std::string> deleted;  // names not in the tree are ignored
    };
    const order_case cases[] = {
        {"ascending, deleted ascending", names, names},
        {"ascending, deleted descending", names, reversed(names)},
        {"descending, deleted ascending", reversed(names), names},
        {"descending, deleted descending", reversed(names), reversed(names)},
        {"from both ends, deleted from both ends", from_both_ends(names), from_both_ends(names)},
        {"ascending, deleted shuffled", names, shuffled(names, 1)},
        {"shuffled, deleted shuffled", shuffled(names, 2), shuffled(names, 3)},
        {"shuffled, deleted ascending", shuffled(names, 4), names},
        {"long names", long_names(), shuffled(long_names(), 5)},
        {"long names in order", reversed(long_names()), long_names()},
        {"one name", {"a"}, {"a"}},
        {"missing names deleted", {"b", "d"}, {"a", "c", "e", "b", "bb", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        reset_store();
        std::vector<std::string> present;
        for (const auto& name : c.created) {
            ASSERT_NE(variable(name.c_str()), nullptr) << name;
            present.push_back(name);
            expect_tree_holds(present);
            if (HasFailure()) return;
        }
        for (const auto& name : c.deleted) {
            delete_variable(name.c_str());
            EXPECT_EQ(error_code, 0);
            auto gone = std::find(present.begin(), present.end(), name);
            if (gone != present.end()) present.erase(gone);
            expect_tree_holds(present);
            if (HasFailure()) return;
        }
    }
}

// The lowest name of every leaf but the first is also a separator in some
// branch above; deleting exactly those names, again and again, makes the
// next name take the separator's place each time.
TEST_F(tree_test, deleting_the_names_that_separate_leaves) {
    std::vector<std::string> present = numbered(1500);
    create_all(shuffled(present, 6));
    ASSERT_EQ(branch_levels(), 2);
    while (first_variable_leaf()->next) {
        std::string name = first_variable_leaf()->next->entries[0].value->name.get();
        delete_variable(name.c_str());
        present.erase(std::find(present.begin(), present.end(), name));
        expect_tree_holds(present);
        if (HasFailure()) return;
    }
    EXPECT_EQ(variable_root, first_variable_leaf());
}

// Interleaved insertions and deletions, checked after every step.
TEST_F(tree_test, mixed_insertions_and_deletions_keep_the_rules) {
    const std::vector<std::string> names = numbered(400);
    std::mt19937 pick(2026);
    std::vector<std::string> present;
    for (int step = 0; step < 4000; ++step) {
        const std::string& name = names[pick() % names.size()];
        auto at = std::find(present.begin(), present.end(), name);
        if (at == present.end()) {
            ASSERT_NE(variable(name.c_str()), nullptr) << name;
            present.push_back(name);
        } else {
            delete_variable(name.c_str());
            present.erase(at);
        }
        expect_tree_holds(present);
        if (HasFailure()) return;
    }
}

// 30,000 names make three branch levels, so that branches split, lend and
// merge at more than one level; the rules are checked now and then.
TEST_F(tree_test, a_deep_tree_grows_and_shrinks_by_the_rules) {
    for (bool sorted : {true, false}) {
        SCOPED_TRACE(sorted ? "ascending" : "shuffled");
        reset_store();
        const std::vector<std::string> names = sorted ? numbered(30000) : shuffled(numbered(30000), 8);
        std::set<std::string> present;
        auto check = [&] { expect_tree_holds(std::vector<std::string>(present.begin(), present.end())); };
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_NE(variable(names[i].c_str()), nullptr);
            present.insert(names[i]);
            if (i % 3001 == 0) check();
        }
        check();
        EXPECT_EQ(branch_levels(), 3);
        std::vector<std::string> order = shuffled(names, 10);
        for (std::size_t i = 0; i < order.size(); ++i) {
            delete_variable(order[i].c_str());
            present.erase(order[i]);
            if (i % 997 == 0 || present.size() < 40) check();
            if (HasFailure()) return;
        }
        EXPECT_EQ(variable_root, nullptr);
    }
}

// A lookup of a missing name, then a change to the tree, then the creation of
// that name: the creation must not go by the lookup's path.
TEST_F(tree_test, creation_after_a_lookup_and_a_change) {
    struct change_case {
        const char* title;
        void (*change)();
    };
    const change_case cases[] = {
        {"nothing", [] {}},
        {"the neighbour deleted", [] {
            std::string neighbour = name_of(find_variable("v000155"));
            delete_variable(neighbour.c_str());
        }},
        {"a name created beside it", [] { store_test::variable("v000154a"); }},
        {"names deleted until leaves merge", [] {
            for (int i = 100; i < 200; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "v%06d", i);
                delete_variable(name);
            }
        }},
        {"everything deleted", [] { delete_all_variables(); }},
        {"another lookup", [] { find_variable("a"); }},
        {"a failed creation", [] {
            allocation_failure_countdown = 1;  // the first after the name
            EXPECT_EQ(store_test::variable("v000156a"), nullptr);
            EXPECT_EQ(error_code, 36);
            clear_error();
        }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        reset_store();
        std::vector<std::string> names = numbered(400);
        names.erase(names.begin() + 155);
        create_all(names);
        find_variable("v000155");
        EXPECT_FALSE(last_lookup_found);
        c.change();
        std::vector<std::string> present = listing();
        ASSERT_NE(variable("v000155"), nullptr);
        present.push_back("v000155");
        expect_tree_holds(present);
    }
}

// Makes each allocation of `variable(name)` after its name copy fail in turn,
// checking every time that the tree still holds `present` and that no file is
// left; then lets it succeed. Returns the number of failures.
int fail_each_allocation(const char* name, std::vector<std::string>& present) {
    int failures = 0;
    for (long n = 1;; ++n) {
        allocation_failure_countdown = n;
        matrix* made = store_test::variable(name);
        allocation_failure_countdown = -1;
        if (made) break;
        EXPECT_EQ(error_code, 36) << n;
        clear_error();
        ++failures;
        expect_tree_holds(present);
        EXPECT_EQ(store_test::files(), std::vector<std::string>{});
        if (::testing::Test::HasFailure()) return failures;
    }
    present.push_back(name);
    expect_tree_holds(present);
    return failures;
}

// Memory runs out at each allocation in turn of a creation: into a leaf with
// room (the matrix record is all it needs), and one that splits a leaf, its
// full branch and the full root. Every time the tree is left as it was, then
// the creation goes through.
TEST_F(tree_test, creation_out_of_memory_leaves_the_tree_as_it_was) {
    std::vector<std::string> present;
    EXPECT_EQ(fail_each_allocation("first", present), 2);  // the first leaf, the matrix record
    EXPECT_EQ(fail_each_allocation("second", present), 1);
    // Names in ascending order fill the last leaf and the last branch of
    // each level until the next name needs a split at every level.
    int next = 0;
    bool one_place_left_tried = false;
    for (;;) {
        const var_tree_node* node = variable_root;
        bool all_full = !node->is_leaf;
        while (all_full) {
            all_full = node->count == TREE_ORDER;
            if (node->is_leaf) break;
            const auto* branch = static_cast<const var_branch*>(node);
            node = branch->children[branch->count - 1];
        }
        if (all_full) break;
        char name[16];
        std::snprintf(name, sizeof name, "v%06d", next++);
        if (node->is_leaf && node->count == TREE_ORDER - 1 && !one_place_left_tried) {
            // The last place of a leaf takes no new node either.
            EXPECT_EQ(fail_each_allocation(name, present), 1);
            one_place_left_tried = true;
            continue;
        }
        ASSERT_NE(variable(name), nullptr);
        present.push_back(name);
    }
    ASSERT_EQ(branch_levels(), 1);
    // The new leaf, the branch split, the new root, the matrix record.
    EXPECT_EQ(fail_each_allocation("w", present), 4);
    EXPECT_EQ(branch_levels(), 2);
}

TEST_F(tree_test, a_long_ascending_run_keeps_the_rules) {
    const std::vector<std::string> names = numbered(100000);
    create_all(names);
    expect_tree_holds(names);
    for (int i : {0, 1, 50000, 99998, 99999}) {
        EXPECT_EQ(name_of(find_variable(names[i].c_str())), names[i]);
        EXPECT_TRUE(last_lookup_found);
    }
    for (std::size_t i = 0; i < names.size(); i += 2) delete_variable(names[i].c_str());
    std::vector<std::string> odd;
    for (std::size_t i = 1; i < names.size(); i += 2) odd.push_back(names[i]);
    expect_tree_holds(odd);
}

TEST_F(tree_test, delete_all_empties_a_deep_tree) {
    create_all(shuffled(numbered(20000), 12));
    ASSERT_NE(declare("big", {128, 64}), nullptr);
    EXPECT_EQ(files().size(), 1u);
    ASSERT_GE(branch_levels(), 2);
    delete_all_variables();
    expect_tree_holds({});
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(find_variable("v000000"), nullptr);
    EXPECT_FALSE(last_lookup_found);
    create_all({"v000000"});
    expect_tree_holds({"v000000"});
}

}  // namespace
