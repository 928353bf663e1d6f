// SPDX-License-Identifier: GPL-3.0-or-later
// Matrix records and the variable tree. Creating a matrix gives it zeroed
// storage: memory for up to 8191 elements, an overflow file otherwise (or when
// memory is short). Freeing a matrix deletes its overflow file. Entering and
// deleting variables splits, merges and refills the nodes of the tree; the
// matrix records themselves never move.
#include "store/matrix.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/errors.h"
#include "eval/stacks.h"
#include "store/alloc.h"
#include "store/storage.h"

var_tree_node* variable_root = nullptr;
bool last_lookup_found = false;

const char* matrix_label(const matrix* m, char* buffer, std::size_t size) {
    if (!m->name) return WORK_MATRIX_LABEL;
    std::snprintf(buffer, size, "[%s]", m->name.get());
    return buffer;
}

namespace {

// Moves the storage of `from` into `to`, which keeps its name and place.
void take_storage(matrix& to, matrix& from) {
    to.overflow_file = std::move(from.overflow_file);
    to.element_block = std::move(from.element_block);
    to.element_count = from.element_count;
    to.dim_count = from.dim_count;
    std::memcpy(to.dims, from.dims, sizeof to.dims);
    if (from.elements == &from.single_element) {
        to.single_element = from.single_element;
        to.elements = &to.single_element;
    } else {
        to.elements = from.elements;
    }
    from.elements = nullptr;
}

// Fills `key` from the first bytes of `name` (see `NAME_KEY_WORDS`).
void make_key(const char* name, uint64_t key[NAME_KEY_WORDS]) {
    unsigned char bytes[NAME_KEY_BYTES] = {};
    for (int i = 0; i < NAME_KEY_BYTES && name[i]; ++i) bytes[i] = static_cast<unsigned char>(name[i]);
    for (int w = 0; w < NAME_KEY_WORDS; ++w) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * w, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        key[w] = word;
    }
}

// Whether names with this key may go on past it.
bool key_is_full(const uint64_t key[NAME_KEY_WORDS]) { return (key[NAME_KEY_WORDS - 1] & 0xff) != 0; }

// Compares two keys: below 0, 0 or above 0.
int compare_keys(const uint64_t key[NAME_KEY_WORDS], const uint64_t other[NAME_KEY_WORDS]) {
    for (int w = 0; w < NAME_KEY_WORDS; ++w)
        if (key[w] != other[w]) return key[w] < other[w] ? -1 : 1;
    return 0;
}

// Compares `name`, whose key is `key`, with a variable or a separator, as
// `std::strcmp` would; the other name is read only when the keys cannot
// decide.
int compare_with(const char* name, const uint64_t key[NAME_KEY_WORDS], const var_node& entry) {
    int order = compare_keys(key, entry.key);
    if (order != 0 || !key_is_full(key)) return order;
    return std::strcmp(name + NAME_KEY_BYTES, entry.value->name.get() + NAME_KEY_BYTES);
}

int compare_with(const char* name, const uint64_t key[NAME_KEY_WORDS], const name_separator& separator) {
    int order = compare_keys(key, separator.key);
    if (order != 0 || !key_is_full(key)) return order;
    return std::strcmp(name + NAME_KEY_BYTES, separator.name + NAME_KEY_BYTES);
}

name_separator separator_of(const var_node& entry) {
    name_separator separator;
    std::memcpy(separator.key, entry.key, sizeof separator.key);
    separator.name = entry.value->name.get();
    return separator;
}

void free_leaf(var_tree_node* node) { std::unique_ptr<var_leaf> drop(static_cast<var_leaf*>(node)); }
void free_branch(var_tree_node* node) { std::unique_ptr<var_branch> drop(static_cast<var_branch*>(node)); }

// Branches from the root to a leaf: with every branch but the root holding at
// least 16 children, 16 levels hold far more than 2^32 variables.
constexpr int MAX_TREE_DEPTH = 16;

// The way a search went from the root to a leaf.
struct tree_path {
    int depth = 0;  // branches passed
    var_branch* branches[MAX_TREE_DEPTH] = {};
    int taken[MAX_TREE_DEPTH] = {};  // the child each branch led to
    int separator_level = -1;        // the branch whose separator before the child taken equals the name, or -1
    var_leaf* leaf = nullptr;        // none on an empty tree
    int position = 0;                // the name's entry in the leaf, or the place it would take
    bool found = false;
};

// Asks for the memory from `begin` to `end` before it is read. A search reads
// the names of a node in no fixed order; asking for all of them at once makes
// one wait for memory per node instead of one per cache line.
void prefetch(const void* begin, const void* end) {
    constexpr std::uintptr_t line = 64;
    auto first = reinterpret_cast<std::uintptr_t>(begin) & ~(line - 1);
    for (auto at = first; at < reinterpret_cast<std::uintptr_t>(end); at += line)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// Follows `name` from the root down to its leaf.
void descend(const char* name, const uint64_t key[NAME_KEY_WORDS], tree_path& path) {
    path.depth = 0;
    path.separator_level = -1;
    path.leaf = nullptr;
    path.position = 0;
    path.found = false;
    var_tree_node* node = variable_root;
    if (!node) return;
    while (!node->is_leaf) {
        auto* branch = static_cast<var_branch*>(node);
        prefetch(branch->children, branch->children + branch->count);
        prefetch(branch->separators, branch->separators + branch->count - 1);
        // The child after the last separator at or below the name; `equal`
        // tells whether that separator is the name itself.
        int low = 0;
        int high = branch->count - 1;
        bool equal = false;
        while (low < high) {
            int middle = (low + high) / 2;
            int order = compare_with(name, key, branch->separators[middle]);
            if (order >= 0) {
                low = middle + 1;
                equal = order == 0;
            } else {
                high = middle;
            }
        }
        assert(path.depth < MAX_TREE_DEPTH);
        if (equal) path.separator_level = path.depth;
        path.branches[path.depth] = branch;
        path.taken[path.depth] = low;
        ++path.depth;
        node = branch->children[low];
    }
    auto* leaf = static_cast<var_leaf*>(node);
    prefetch(leaf->entries, leaf->entries + leaf->count);
    // The first entry at or above the name.
    int low = 0;
    int high = leaf->count;
    bool equal = false;
    while (low < high) {
        int middle = (low + high) / 2;
        int order = compare_with(name, key, leaf->entries[middle]);
        if (order > 0) {
            low = middle + 1;
        } else {
            high = middle;
            equal = order == 0;
        }
    }
    path.leaf = leaf;
    path.position = low;
    path.found = equal;
}

// The latest search, kept for the insertion that usually follows it: the
// compiler looks a name up and then creates it, and `create_variable` need
// not search again while the tree is unchanged. Every change forgets it.
struct search_record {
    bool valid = false;
    uint64_t key[NAME_KEY_WORDS] = {};
    var_tree_node* root = nullptr;  // `variable_root` at the time
    tree_path path;
};
search_record last_search;

// Names found lately. The compiler looks up every name of every statement,
// mostly the same few, and a slot answers such a lookup without a search. A
// slot is good while the tree has not changed since it was filled (entries
// move when the tree changes), and holds only names whose key is the whole
// name, so that equal keys are equal names.
constexpr int FOUND_SLOTS = 64;
struct found_slot {
    uint64_t key[NAME_KEY_WORDS] = {};
    uint64_t generation = 0;  // the tree's generation when filled; 0 for none
    var_tree_node* root = nullptr;
    var_node* entry = nullptr;
};
found_slot found_names[FOUND_SLOTS];
uint64_t tree_generation = 1;  // counts the changes of the tree

found_slot& slot_of(const uint64_t key[NAME_KEY_WORDS]) {
    uint64_t mixed = (key[0] ^ (key[1] * 0x9e3779b97f4a7c15u) ^ key[2]) * 0xff51afd7ed558ccdu;
    return found_names[mixed >> 58];
}
static_assert(FOUND_SLOTS == 64, "slot_of takes the top 6 bits");

// After every change of the tree: no search made before it holds.
void forget_searches() {
    last_search.valid = false;
    ++tree_generation;
}

// The search of the whole tree for `name`, whose key is `key`, recorded in
// `last_search`; returns what `find_variable` returns.
var_node* search_tree(const char* name, const uint64_t key[NAME_KEY_WORDS]) {
    std::memcpy(last_search.key, key, sizeof last_search.key);
    last_search.valid = true;
    last_search.root = variable_root;
    tree_path& path = last_search.path;
    descend(name, last_search.key, path);
    last_lookup_found = path.found;
    if (!path.leaf) return nullptr;
    return &path.leaf->entries[path.position < path.leaf->count ? path.position : path.position - 1];
}

// Makes `last_search` the search for `name`, reusing it when it was for the
// same name on the same tree (start-up and the tests may also set the root
// directly, hence the root is compared too).
void search_again(const char* name) {
    uint64_t key[NAME_KEY_WORDS];
    make_key(name, key);
    if (last_search.valid && last_search.root == variable_root && !key_is_full(key) &&
        compare_keys(key, last_search.key) == 0) {
        last_lookup_found = last_search.path.found;
        return;
    }
    find_variable(name);
}

// Fresh nodes for an insertion, taken before anything changes so that a
// shortage of memory leaves the tree as it was.
struct spare_nodes {
    std::unique_ptr<var_leaf> leaf;
    std::unique_ptr<var_branch> branches[MAX_TREE_DEPTH + 1];
};

bool take_spare_nodes(const tree_path& path, spare_nodes& spare) {
    if (path.leaf && path.leaf->count < TREE_ORDER) return true;
    spare.leaf = try_new<var_leaf>();
    if (!spare.leaf) return false;
    if (!path.leaf) return true;  // the first variable
    // A full leaf splits; so does every full branch above it, and when all
    // of them are full a new root goes on top.
    int level = path.depth - 1;
    while (level >= 0 && path.branches[level]->count == TREE_ORDER) --level;
    int needed = path.depth - 1 - level + (level < 0 ? 1 : 0);
    for (int k = 0; k < needed; ++k) {
        spare.branches[k] = try_new<var_branch>();
        if (!spare.branches[k]) return false;
    }
    return true;
}

void insert_entry(var_leaf* leaf, int position, var_node&& entry) {
    std::move_backward(leaf->entries + position, leaf->entries + leaf->count, leaf->entries + leaf->count + 1);
    leaf->entries[position] = std::move(entry);
    ++leaf->count;
}

void remove_entry(var_leaf* leaf, int position) {
    std::move(leaf->entries + position + 1, leaf->entries + leaf->count, leaf->entries + position);
    --leaf->count;
}

// A full leaf with `entry` to go at `position`: the upper half of the names
// moves to `right`, which follows it.
void split_leaf(var_leaf* leaf, var_leaf* right, int position, var_node&& entry) {
    var_node all[TREE_ORDER + 1];
    std::move(leaf->entries, leaf->entries + position, all);
    all[position] = std::move(entry);
    std::move(leaf->entries + position, leaf->entries + TREE_ORDER, all + position + 1);
    constexpr int kept = (TREE_ORDER + 1) / 2;
    std::move(all, all + kept, leaf->entries);
    std::move(all + kept, all + TREE_ORDER + 1, right->entries);
    leaf->count = kept;
    right->count = TREE_ORDER + 1 - kept;
    right->next = leaf->next;
    leaf->next = right;
}

// Hangs `child`, whose lowest name is `separator`, after child `at`.
void insert_child(var_branch* branch, int at, const name_separator& separator, var_tree_node* child) {
    int count = branch->count;
    std::move_backward(branch->children + at + 1, branch->children + count, branch->children + count + 1);
    std::move_backward(branch->separators + at, branch->separators + count - 1, branch->separators + count);
    branch->children[at + 1] = child;
    branch->separators[at] = separator;
    ++branch->count;
}

// A full branch with `child` to go after child `at`: the upper half of the
// children moves to `right`. Returns the lowest name below `right`.
name_separator split_branch(var_branch* branch, var_branch* right, int at, const name_separator& separator,
                            var_tree_node* child) {
    var_tree_node* children[TREE_ORDER + 1];
    name_separator separators[TREE_ORDER];
    std::copy(branch->children, branch->children + at + 1, children);
    children[at + 1] = child;
    std::copy(branch->children + at + 1, branch->children + TREE_ORDER, children + at + 2);
    std::copy(branch->separators, branch->separators + at, separators);
    separators[at] = separator;
    std::copy(branch->separators + at, branch->separators + TREE_ORDER - 1, separators + at + 1);
    constexpr int kept = (TREE_ORDER + 1) / 2;
    std::copy(children, children + kept, branch->children);
    std::fill(branch->children + kept, branch->children + TREE_ORDER, nullptr);
    std::copy(separators, separators + kept - 1, branch->separators);
    std::copy(children + kept, children + TREE_ORDER + 1, right->children);
    std::copy(separators + kept, separators + TREE_ORDER, right->separators);
    branch->count = kept;
    right->count = TREE_ORDER + 1 - kept;
    return separators[kept - 1];
}

// Enters `entry` where `path` says, splitting full nodes on the way up.
void enter(const tree_path& path, var_node&& entry, spare_nodes& spare) {
    var_leaf* leaf = path.leaf;
    if (!leaf) {
        variable_root = spare.leaf.release();
        insert_entry(static_cast<var_leaf*>(variable_root), 0, std::move(entry));
        return;
    }
    if (leaf->count < TREE_ORDER) {
        insert_entry(leaf, path.position, std::move(entry));
        return;
    }
    var_leaf* right = spare.leaf.release();
    split_leaf(leaf, right, path.position, std::move(entry));
    name_separator separator = separator_of(right->entries[0]);
    var_tree_node* child = right;
    int used = 0;
    for (int level = path.depth - 1; level >= 0; --level) {
        var_branch* branch = path.branches[level];
        if (branch->count < TREE_ORDER) {
            insert_child(branch, path.taken[level], separator, child);
            return;
        }
        var_branch* sibling = spare.branches[used++].release();
        separator = split_branch(branch, sibling, path.taken[level], separator, child);
        child = sibling;
    }
    var_branch* root = spare.branches[used].release();
    root->children[0] = variable_root;
    root->children[1] = child;
    root->separators[0] = separator;
    root->count = 2;
    variable_root = root;
}

// Enters `value` where the latest search for its name ended without finding
// it, with the nodes `spare` holds for the splits that may need.
matrix* enter_searched(std::unique_ptr<matrix> value, spare_nodes& spare) {
    var_node entry;
    std::memcpy(entry.key, last_search.key, sizeof entry.key);
    entry.value = std::move(value);
    matrix* entered = entry.value.get();
    const tree_path path = last_search.path;
    forget_searches();
    enter(path, std::move(entry), spare);
    return entered;
}

// Takes child `at` (not the first) out of `branch`, with the separator before
// it, and frees it.
void remove_child(var_branch* branch, int at) {
    var_tree_node* child = branch->children[at];
    std::move(branch->children + at + 1, branch->children + branch->count, branch->children + at);
    std::move(branch->separators + at, branch->separators + branch->count - 1, branch->separators + at - 1);
    --branch->count;
    branch->children[branch->count] = nullptr;
    if (child->is_leaf)
        free_leaf(child);
    else
        free_branch(child);
}

// The leaf that is child `at` of `parent` has fallen below the minimum: it
// takes a name from a neighbour that can spare one, or is merged with it.
// Returns whether `parent` lost a child.
bool refill_leaf(var_branch* parent, int at) {
    auto* leaf = static_cast<var_leaf*>(parent->children[at]);
    if (at > 0) {
        auto* left = static_cast<var_leaf*>(parent->children[at - 1]);
        if (left->count > TREE_MINIMUM) {
            insert_entry(leaf, 0, std::move(left->entries[left->count - 1]));
            --left->count;
            parent->separators[at - 1] = separator_of(leaf->entries[0]);
            return false;
        }
        std::move(leaf->entries, leaf->entries + leaf->count, left->entries + left->count);
        left->count = static_cast<uint16_t>(left->count + leaf->count);
        leaf->count = 0;
        left->next = leaf->next;
        remove_child(parent, at);
        return true;
    }
    auto* right = static_cast<var_leaf*>(parent->children[1]);
    if (right->count > TREE_MINIMUM) {
        leaf->entries[leaf->count++] = std::move(right->entries[0]);
        remove_entry(right, 0);
        parent->separators[0] = separator_of(right->entries[0]);
        return false;
    }
    std::move(right->entries, right->entries + right->count, leaf->entries + leaf->count);
    leaf->count = static_cast<uint16_t>(leaf->count + right->count);
    right->count = 0;
    leaf->next = right->next;
    remove_child(parent, 1);
    return true;
}

// Moves the children of `right` to the end of `left`; `middle` is the lowest
// name below `right`.
void merge_branches(var_branch* left, const name_separator& middle, var_branch* right) {
    left->separators[left->count - 1] = middle;
    std::copy(right->separators, right->separators + right->count - 1, left->separators + left->count);
    std::copy(right->children, right->children + right->count, left->children + left->count);
    std::fill(right->children, right->children + right->count, nullptr);
    left->count = static_cast<uint16_t>(left->count + right->count);
    right->count = 0;
}

// The branch that is child `at` of `parent` has fallen below the minimum, as
// for `refill_leaf`.
bool refill_branch(var_branch* parent, int at) {
    auto* branch = static_cast<var_branch*>(parent->children[at]);
    if (at > 0) {
        auto* left = static_cast<var_branch*>(parent->children[at - 1]);
        if (left->count > TREE_MINIMUM) {
            std::move_backward(branch->children, branch->children + branch->count,
                               branch->children + branch->count + 1);
            std::move_backward(branch->separators, branch->separators + branch->count - 1,
                               branch->separators + branch->count);
            branch->children[0] = left->children[left->count - 1];
            branch->separators[0] = parent->separators[at - 1];
            parent->separators[at - 1] = left->separators[left->count - 2];
            left->children[left->count - 1] = nullptr;
            --left->count;
            ++branch->count;
            return false;
        }
        merge_branches(left, parent->separators[at - 1], branch);
        remove_child(parent, at);
        return true;
    }
    auto* right = static_cast<var_branch*>(parent->children[1]);
    if (right->count > TREE_MINIMUM) {
        branch->children[branch->count] = right->children[0];
        branch->separators[branch->count - 1] = parent->separators[0];
        ++branch->count;
        parent->separators[0] = right->separators[0];
        std::move(right->children + 1, right->children + right->count, right->children);
        std::move(right->separators + 1, right->separators + right->count - 1, right->separators);
        --right->count;
        right->children[right->count] = nullptr;
        return false;
    }
    merge_branches(branch, parent->separators[0], right);
    remove_child(parent, 1);
    return true;
}

// After a name left the leaf of `path`: refills every node on the way up
// that fell below the minimum, and lowers the root when it has one child.
void refill_after_removal(const tree_path& path) {
    var_tree_node* node = path.leaf;
    for (int level = path.depth - 1; level >= 0; --level) {
        if (node->count >= TREE_MINIMUM) return;
        var_branch* parent = path.branches[level];
        bool merged = node->is_leaf ? refill_leaf(parent, path.taken[level]) : refill_branch(parent, path.taken[level]);
        if (!merged) return;
        node = parent;
    }
    // `node` is the root.
    if (node->is_leaf && node->count == 0) {
        free_leaf(node);
        variable_root = nullptr;
    } else if (!node->is_leaf && node->count == 1) {
        auto* root = static_cast<var_branch*>(node);
        variable_root = root->children[0];
        root->children[0] = nullptr;
        free_branch(root);
    }
}

}  // namespace

var_node* find_variable(const char* name) {
    uint64_t key[NAME_KEY_WORDS];
    make_key(name, key);
    bool cached = !key_is_full(key);
    if (cached) {
        const found_slot& slot = slot_of(key);
        if (slot.generation == tree_generation && slot.root == variable_root && compare_keys(key, slot.key) == 0) {
            last_search.valid = false;  // it holds another name's path
            last_lookup_found = true;
            return slot.entry;
        }
    }
    var_node* node = search_tree(name, key);
    if (last_lookup_found && cached) {
        found_slot& slot = slot_of(key);
        std::memcpy(slot.key, key, sizeof slot.key);
        slot.generation = tree_generation;
        slot.root = variable_root;
        slot.entry = node;
    }
    return node;
}

const var_leaf* first_variable_leaf() {
    const var_tree_node* node = variable_root;
    while (node && !node->is_leaf) node = static_cast<const var_branch*>(node)->children[0];
    return static_cast<const var_leaf*>(node);
}

std::unique_ptr<matrix> make_matrix(std::unique_ptr<char[]> name, int dim_count, const uint32_t* dims) {
    auto m = try_new<matrix>();
    if (!m) {
        set_error(36);
        return nullptr;
    }
    assert(dim_count <= MAX_DIMENSIONS);
    m->name = std::move(name);
    m->dim_count = static_cast<uint16_t>(dim_count == 0 ? 1 : dim_count);
    uint32_t count = 1;
    for (int k = 0; k < m->dim_count; ++k) {
        m->dims[k] = dims ? dims[k] : 1;
        count *= m->dims[k];
    }
    m->element_count = count;
    give_zeroed_storage(m.get());
    if (error_code) return nullptr;
    return m;
}

std::unique_ptr<matrix> make_single_value(double x) {
    auto m = try_new<matrix>();
    if (!m) {
        set_error(36);
        return nullptr;
    }
    m->single_element = x;
    m->elements = &m->single_element;
    return m;
}


matrix* create_variable(std::unique_ptr<char[]> name, int dim_count, const uint32_t* dims) {
    if (dim_count > MAX_DIMENSIONS) {
        set_error(14);
        return nullptr;
    }
    search_again(name.get());
    if (last_lookup_found) {
        set_error(8, " because [%s] already exists", name.get());
        return nullptr;
    }
    // The tree's nodes are taken first, so that no shortage of memory can
    // leave a made matrix without its place.
    spare_nodes spare;
    if (!take_spare_nodes(last_search.path, spare)) {
        set_error(36);
        return nullptr;
    }
    std::unique_ptr<matrix> made = make_matrix(std::move(name), dim_count, dims);
    if (!made) return nullptr;
    return enter_searched(std::move(made), spare);
}

matrix* enter_variable(std::unique_ptr<matrix> made) {
    var_node* node = find_variable(made->name.get());
    if (last_lookup_found) {
        matrix& existing = *node->value;
        take_storage(existing, *made);
        return &existing;
    }
    spare_nodes spare;
    if (!take_spare_nodes(last_search.path, spare)) {
        set_error(36);
        return nullptr;
    }
    return enter_searched(std::move(made), spare);
}

matrix* declare_array(const char* name, int dim_count, eval_state& state) {
    if (dim_count > MAX_DIMENSIONS) {
        set_error(14);
        return nullptr;
    }
    uint32_t dims[MAX_DIMENSIONS] = {1, 1, 1};
    bool negative = false;
    double product = 1.0;
    for (int k = dim_count - 1; k >= 0; --k) {
        matrix* value = pop_operand(state);
        if (error_code) return nullptr;
        if (value->element_count != 1) {
            set_error(27);
            return nullptr;
        }
        double size = std::floor(first_element(value));
        if (error_code) return nullptr;
        // Negative sizes (and values that are no number) cannot be a shape;
        // they are refused before any storage is sought.
        if (!(size >= 0.0)) {
            negative = true;
            continue;
        }
        if (size == 0.0) size = 1.0;
        product *= size;
        dims[k] = product > 4294967295.0 ? 0 : static_cast<uint32_t>(size);
    }
    if (negative) {
        set_error(8, "[%s]; dimensions must be 0 or more", name);
        return nullptr;
    }
    if (product > 4294967295.0) {
        set_error(8, "[%s]; more than 4294967295 elements", name);
        return nullptr;
    }
    auto copy = try_copy_text(name);
    if (!copy) {
        set_error(36);
        return nullptr;
    }
    var_node* node = find_variable(name);
    if (!last_lookup_found) return create_variable(std::move(copy), dim_count, dims);
    auto fresh = make_matrix(std::move(copy), dim_count, dims);
    if (!fresh) return nullptr;
    matrix& existing = *node->value;
    take_storage(existing, *fresh);
    return &existing;
}

void delete_variable(const char* name) {
    uint64_t key[NAME_KEY_WORDS];
    make_key(name, key);
    search_tree(name, key);  // the path is needed, which a found slot does not keep
    if (!last_lookup_found) return;
    forget_searches();
    const tree_path path = last_search.path;
    var_leaf* leaf = path.leaf;
    // The matrix goes (and its overflow file with it) once the tree is whole again.
    std::unique_ptr<matrix> doomed = std::move(leaf->entries[path.position].value);
    remove_entry(leaf, path.position);
    if (path.separator_level >= 0) {
        // The name was the lowest below a branch's child (so the first of a
        // leaf that keeps at least one other): the next name takes its place.
        assert(path.position == 0 && leaf->count > 0);
        var_branch* branch = path.branches[path.separator_level];
        branch->separators[path.taken[path.separator_level] - 1] = separator_of(leaf->entries[0]);
    }
    refill_after_removal(path);
}

void delete_all_variables() {
    forget_searches();
    var_tree_node* root = variable_root;
    variable_root = nullptr;
    if (!root) return;
    if (root->is_leaf) {
        free_leaf(root);
        return;
    }
    // Depth first without recursion: the branches on the way down, each with
    // the next child to free.
    struct pending_branch {
        var_branch* branch;
        int next;
    };
    pending_branch stack[MAX_TREE_DEPTH];
    int depth = 0;
    stack[depth++] = {static_cast<var_branch*>(root), 0};
    while (depth > 0) {
        pending_branch& top = stack[depth - 1];
        if (top.next == top.branch->count) {
            free_branch(top.branch);
            --depth;
            continue;
        }
        var_tree_node* child = top.branch->children[top.next++];
        if (child->is_leaf) {
            free_leaf(child);
        } else {
            assert(depth < MAX_TREE_DEPTH);
            stack[depth++] = {static_cast<var_branch*>(child), 0};
        }
    }
}

void reset_variable_tree() {
    delete_all_variables();
    last_lookup_found = false;
}
