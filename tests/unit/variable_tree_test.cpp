// The variable tree: lookup and the insertion point of a missing name,
// creation, in-order listing, and the shape rules that every insertion and
// deletion must keep (search order, parent links, AVL balance) over tables of
// insertion and deletion orders, long sorted runs included; emptying a tree of
// any shape without recursion.
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <numeric>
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

struct subtree_facts {
    int count = 0;
    int height = 0;
};

// Checks the subtree at `node`: parent links, names strictly between `low` and
// `high` (null: unbounded), and at every node a stored balance that is the
// height of the right subtree minus that of the left, and at most 1 either way.
subtree_facts check_subtree(const var_node* node, const var_node* parent, const char* low, const char* high) {
    if (!node) return {};
    const char* name = node->value->name.get();
    EXPECT_EQ(node->parent, parent) << "parent link of " << name;
    if (low) {
        EXPECT_GT(std::strcmp(name, low), 0) << name << " after " << low;
    }
    if (high) {
        EXPECT_LT(std::strcmp(name, high), 0) << name << " before " << high;
    }
    subtree_facts left = check_subtree(node->left, node, low, name);
    subtree_facts right = check_subtree(node->right, node, name, high);
    EXPECT_EQ(node->balance, right.height - left.height) << "balance of " << name;
    EXPECT_LE(std::abs(right.height - left.height), 1) << "balance of " << name;
    return {1 + left.count + right.count, 1 + std::max(left.height, right.height)};
}

// The tree holds exactly `names` (in any order given), well linked, ordered and
// balanced, and the in-order listing shows them sorted.
void expect_tree_holds(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    subtree_facts facts = check_subtree(variable_root, nullptr, nullptr, nullptr);
    EXPECT_EQ(facts.count, static_cast<int>(names.size()));
    // The height bound of a balanced tree: at most 1.44 log2(n + 2).
    EXPECT_LE(facts.height, 1.4405 * std::log2(names.size() + 2.0)) << names.size() << " names";
    EXPECT_EQ(listing(), names);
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

// Lowest, highest, second lowest, second highest, ...: every insertion lands
// beside the middle.
std::vector<std::string> from_both_ends(const std::vector<std::string>& names) {
    std::vector<std::string> order;
    for (std::size_t low = 0, high = names.size(); low < high;) {
        order.push_back(names[low++]);
        if (low < high) order.push_back(names[--high]);
    }
    return order;
}

// Names that differ only past the first 24 bytes, or in the 23rd and 24th,
// which a node's key does not hold in full.
std::vector<std::string> long_names() {
    const std::string stem(22, 'n');
    return {stem, stem + "a", stem + "b", stem + "ab", stem + "aa", stem + "aab", stem + "aaa",
            stem + "aaaaaa", stem + "aab0", "", "n", stem.substr(0, 21), stem + "a\x7f"};
}

TEST_F(tree_test, find_reports_the_node_or_the_insertion_point) {
    EXPECT_EQ(find_variable("x"), nullptr);
    EXPECT_FALSE(last_lookup_found);

    const std::vector<std::string> names = {"m", "f", "t", "c", "h", "p", "w", "a", "g", "i", "q", "BB", "mm"};
    create_all(names);
    for (const auto& name : names) {
        const var_node* node = find_variable(name.c_str());
        EXPECT_TRUE(last_lookup_found) << name;
        EXPECT_EQ(name_of(node), name);
    }
    // A missing name's insertion point is its neighbour in name order, on the
    // side whose link is free.
    for (const char* name : {"", "A", "b", "j", "n", "zz", "m ", "ma", "BA", "BBB", "_"}) {
        const var_node* node = find_variable(name);
        EXPECT_FALSE(last_lookup_found) << name;
        ASSERT_NE(node, nullptr) << name;
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        auto after = std::upper_bound(sorted.begin(), sorted.end(), std::string(name));
        if (std::strcmp(name, name_of(node)) < 0) {
            EXPECT_EQ(name_of(node), *after) << name;
            EXPECT_EQ(node->left, nullptr) << name;
        } else {
            EXPECT_EQ(name_of(node), *(after - 1)) << name;
            EXPECT_EQ(node->right, nullptr) << name;
        }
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
    expect_tree_holds(names);
    for (const auto& name : names) {
        EXPECT_EQ(name_of(find_variable(name.c_str())), name);
        EXPECT_TRUE(last_lookup_found) << name;
    }
    const std::string stem(22, 'n');
    for (const std::string& missing : {stem + "aac", stem + "a\x01", stem + "c", stem + "aaaaa"}) {
        find_variable(missing.c_str());
        EXPECT_FALSE(last_lookup_found) << missing;
    }
    EXPECT_EQ(variable((stem + "aab").c_str()), nullptr);
    EXPECT_EQ(error_code, 8);
}

// Every insertion and every deletion keeps the tree ordered, linked and
// balanced, whatever the order of the names.
TEST_F(tree_test, insertions_and_deletions_keep_the_tree_balanced) {
    const std::vector<std::string> names = numbered(200);
    struct order_case {
        const char* title;
        std::vector<std::string> created;
        std::vector<std::string> deleted;  // names not in the tree are ignored
    };
    const order_case cases[] = {
        {"ascending, deleted ascending", names, names},
        {"ascending, deleted descending", names, reversed(names)},
        {"descending, deleted ascending", reversed(names), names},
        {"from both ends, deleted from both ends", from_both_ends(names), from_both_ends(names)},
        {"ascending, deleted shuffled", names, shuffled(names, 1)},
        {"shuffled, deleted shuffled", shuffled(names, 2), shuffled(names, 3)},
        {"shuffled, deleted ascending", shuffled(names, 4), names},
        {"long names", long_names(), shuffled(long_names(), 5)},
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
        EXPECT_EQ(variable_root, nullptr);
    }
}

// Deleting the root again and again takes a node with two subtrees out of the
// middle of the tree each time.
TEST_F(tree_test, deleting_the_root_again_and_again) {
    std::vector<std::string> present = numbered(300);
    create_all(shuffled(present, 6));
    while (variable_root) {
        std::string root = name_of(variable_root);
        delete_variable(root.c_str());
        present.erase(std::find(present.begin(), present.end(), root));
        expect_tree_holds(present);
        if (HasFailure()) return;
    }
    EXPECT_TRUE(present.empty());
}

// Interleaved insertions and deletions, checked after every step.
TEST_F(tree_test, mixed_insertions_and_deletions_keep_the_tree_balanced) {
    const std::vector<std::string> names = numbered(120);
    std::mt19937 pick(2026);
    std::vector<std::string> present;
    for (int step = 0; step < 2000; ++step) {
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

// A lookup of a missing name, then a change to the tree, then the creation of
// that name: the creation must not go by the lookup's insertion point.
TEST_F(tree_test, creation_after_a_lookup_and_a_change) {
    struct change_case {
        const char* title;
        void (*change)();
    };
    const change_case cases[] = {
        {"nothing", [] {}},
        {"the insertion point deleted", [] {
            std::string point = name_of(find_variable("m5"));
            delete_variable(point.c_str());
        }},
        {"another name created", [] { store_test::variable("m4"); }},
        {"everything deleted", [] { delete_all_variables(); }},
        {"another lookup", [] { find_variable("a"); }},
        {"a failed creation", [] {
            allocation_failure_countdown = 2;  // the matrix record, after the name and the node
            EXPECT_EQ(store_test::variable("m6"), nullptr);
            EXPECT_EQ(error_code, 36);
            store_test::clear_error();
        }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        reset_store();
        create_all({"m", "c", "t", "a", "e", "m3", "m7"});
        find_variable("m5");
        EXPECT_FALSE(last_lookup_found);
        c.change();
        std::vector<std::string> present = listing();
        ASSERT_NE(variable("m5"), nullptr);
        present.push_back("m5");
        expect_tree_holds(present);
    }
}

TEST_F(tree_test, a_long_ascending_run_stays_balanced) {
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

void* delete_all_on_thread(void*) {
    delete_all_variables();
    return nullptr;
}

// The tree never grows deep, but emptying it walks the parent links rather
// than recursing, so any shape of nodes is freed: here one chain of right
// children, linked directly, and emptied on a thread whose stack is far too
// small for a recursion of that depth.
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
    EXPECT_FALSE(last_lookup_found);
}

}  // namespace
