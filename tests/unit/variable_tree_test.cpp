// SPDX-License-Identifier: GPL-3.0-or-later
// The variable tree: lookup, insertion, the deletion rules that keep the tree
// ordered, in-order listing, and emptying a tree of any depth.
#include <pthread.h>

#include <cstring>
#include <random>

#include "store_fixture.h"

namespace {

using tree_test = store_test;

std::vector<std::string> listing() {
    std::vector<std::string> names;
    for_each_variable([&](const matrix& m) { names.push_back(m.name.get()); });
    return names;
}

const char* name_of(const var_node* node) { return node ? node->value->name.get() : "(none)"; }

// Checks parent links and the search order of the subtree at `node`, whose
// names must lie strictly between `low` and `high` (null: unbounded); returns
// its node count.
int check_subtree(const var_node* node, const var_node* parent, const char* low, const char* high) {
    if (!node) return 0;
    const char* name = node->value->name.get();
    EXPECT_EQ(node->parent, parent) << "parent link of " << name;
    if (low) {
        EXPECT_GT(std::strcmp(name, low), 0) << name << " after " << low;
    }
    if (high) {
        EXPECT_LT(std::strcmp(name, high), 0) << name << " before " << high;
    }
    return 1 + check_subtree(node->left, node, low, name) + check_subtree(node->right, node, name, high);
}

// The tree holds exactly `names` (in any order given), well linked and ordered,
// and the in-order listing shows them sorted.
void expect_tree_holds(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(check_subtree(variable_root, nullptr, nullptr, nullptr), static_cast<int>(names.size()));
    EXPECT_EQ(listing(), names);
}

void create_all(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        ASSERT_NE(store_test::variable(name.c_str()), nullptr) << name;
        ASSERT_EQ(error_code, 0);
    }
}

// Inserted in this order, the names make the tree
//   m: left f, right t;   f: left c, right h;   t: left p, right w;
//   c: left a;   h: left g, right i;   p: right q.
const std::vector<std::string> sample = {"m", "f", "t", "c", "h", "p", "w", "a", "g", "i", "q"};

TEST_F(tree_test, find_reports_the_node_or_the_insertion_point) {
    EXPECT_EQ(find_variable("x"), nullptr);
    EXPECT_FALSE(last_lookup_found);

    create_all(sample);
    struct lookup { const char* name; bool found; const char* node; };
    const lookup cases[] = {
        {"m", true, "m"}, {"q", true, "q"}, {"a", true, "a"},
        {"b", false, "a"},   // below c, right of a
        {"j", false, "i"},   // right of i
        {"n", false, "p"},   // left of p
        {"zz", false, "w"},
        {"", false, "a"},    // the empty name sorts first
    };
    for (const auto& c : cases) {
        const var_node* node = find_variable(c.name);
        EXPECT_EQ(last_lookup_found, c.found) << c.name;
        EXPECT_STREQ(name_of(node), c.node) << c.name;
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

TEST_F(tree_test, deletion_keeps_the_tree_ordered) {
    struct deletion {
        std::vector<std::string> created;
        const char* deleted;
        const char* root_after;
        const char* moved;         // a node whose parent the deletion changes
        const char* moved_parent;  // ... and its new parent
    };
    const deletion cases[] = {
        // The root's left child becomes the root; the right subtree hangs
        // under the rightmost node of the left one.
        {sample, "m", "f", "t", "i"},
        {sample, "f", "m", "h", "c"},   // two children: c takes f's place, h hangs under c
        {sample, "c", "m", "a", "f"},   // only a left child
        {sample, "p", "m", "q", "t"},   // only a right child
        {sample, "h", "m", "i", "g"},   // two leaves: i hangs under g
        {sample, "w", "m", "t", "m"},   // a leaf
        {sample, "nosuch", "m", "t", "m"},
        {{"a", "b"}, "a", "b", "b", "(none)"},  // a root with only a right child
        {{"b", "a"}, "b", "a", "a", "(none)"},  // a root with only a left child
        {{"a"}, "a", "(none)", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        reset_store();
        create_all(c.created);
        delete_variable(c.deleted);
        EXPECT_EQ(error_code, 0);
        std::vector<std::string> rest;
        for (const auto& name : c.created)
            if (name != c.deleted) rest.push_back(name);
        expect_tree_holds(rest);
        EXPECT_STREQ(name_of(variable_root), c.root_after);
        if (c.moved) {
            EXPECT_STREQ(name_of(find_variable(c.moved)->parent), c.moved_parent);
        }
    }
}

TEST_F(tree_test, deleting_every_name_in_any_order_leaves_a_valid_tree) {
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "v%d", i);
        names.push_back(name);
    }
    std::mt19937 shuffle(2026);
    for (int round = 0; round < 20; ++round) {
        reset_store();
        std::shuffle(names.begin(), names.end(), shuffle);
        create_all(names);
        std::vector<std::string> order = names;
        std::shuffle(order.begin(), order.end(), shuffle);
        std::vector<std::string> rest = names;
        for (const auto& name : order) {
            delete_variable(name.c_str());
            rest.erase(std::find(rest.begin(), rest.end(), name));
            expect_tree_holds(rest);
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_EQ(variable_root, nullptr);
    }
}

void* delete_all_on_thread(void*) {
    delete_all_variables();
    return nullptr;
}

// Names created in ascending order hang as one chain of right children. The
// chain is linked here directly, as insertion would link it (inserting each
// name after walking the whole chain would take quadratic time), and emptied on
// a thread whose stack is far too small for a recursion of that depth.
TEST_F(tree_test, delete_all_empties_a_long_chain_without_recursion) {
    constexpr int chain_length = 100000;
    var_node* last = nullptr;
    for (int i = 0; i < chain_length; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%06d", i);
        auto node = try_new<var_node>();
        node->value = make_matrix(try_copy_text(name), 1, nullptr);
        node->parent = last;
        var_node* entered = node.release();
        (last ? last->right : variable_root) = entered;
        last = entered;
    }
    ASSERT_STREQ(name_of(find_variable("v099999")), "v099999");

    int visited = 0;
    bool ordered = true;
    std::string previous;
    for_each_variable([&](const matrix& m) {
        ordered = ordered && previous < m.name.get();
        previous = m.name.get();
        ++visited;
    });
    EXPECT_EQ(visited, chain_length);
    EXPECT_TRUE(ordered);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, delete_all_on_thread, nullptr), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(variable_root, nullptr);
    EXPECT_EQ(find_variable("v000000"), nullptr);
}

}  // namespace
