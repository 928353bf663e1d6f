// Matrix records and the variable tree. Creating a matrix gives it zeroed
// storage: memory for up to 8191 elements, an overflow file otherwise (or when
// memory is short). Freeing a matrix deletes its overflow file. The tree is
// rebalanced by rotations after every insertion and deletion; nodes are only
// relinked, so no node or matrix record ever moves.
#include "store/matrix.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/errors.h"
#include "eval/machine.h"
#include "store/alloc.h"
#include "store/storage.h"

var_node* variable_root = nullptr;
bool last_lookup_found = false;

const char* matrix_label(const matrix* m, char* buffer, std::size_t size) {
    if (!m->name) return "--INTERNAL WORK MATRIX--";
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

void free_node(var_node* node) { std::unique_ptr<var_node> drop(node); }

// Fills `key` from the first bytes of `name` (see `NAME_KEY_WORDS`).
void make_key(const char* name, uint64_t key[NAME_KEY_WORDS]) {
    for (int w = 0; w < NAME_KEY_WORDS; ++w) {
        uint64_t word = 0;
        for (int b = 0; b < 8; ++b) {
            word <<= 8;
            if (*name) word |= static_cast<unsigned char>(*name++);
        }
        key[w] = word;
    }
}

// Whether names with this key may go on past it.
bool key_is_full(const uint64_t key[NAME_KEY_WORDS]) { return (key[NAME_KEY_WORDS - 1] & 0xff) != 0; }

// Compares `name`, whose key is `key`, with the name of `node`: below 0, 0 or
// above 0, as `std::strcmp` would.
int compare_with_node(const char* name, const uint64_t key[NAME_KEY_WORDS], const var_node* node) {
    for (int w = 0; w < NAME_KEY_WORDS; ++w)
        if (key[w] != node->key[w]) return key[w] < node->key[w] ? -1 : 1;
    if (!key_is_full(key)) return 0;
    return std::strcmp(name + NAME_KEY_BYTES, node->value->name.get() + NAME_KEY_BYTES);
}

// The latest search, kept for the insertion that usually follows it: the
// compiler looks a name up and then creates it, and `create_variable` need
// not search again while the tree is unchanged. Every change forgets it.
struct search_record {
    bool valid = false;
    uint64_t key[NAME_KEY_WORDS] = {};
    var_node* root = nullptr;  // `variable_root` at the time
    var_node* node = nullptr;  // what `find_variable` returned
    bool found = false;
    int order = 0;  // the name compared with `node`'s
};
search_record last_search;

// Puts `replacement` (possibly none) where `node` hangs under `parent`, or at
// the root when `parent` is none.
void replace_child(var_node* parent, const var_node* node, var_node* replacement) {
    if (!parent)
        variable_root = replacement;
    else if (parent->left == node)
        parent->left = replacement;
    else
        parent->right = replacement;
    if (replacement) replacement->parent = parent;
}

// The right child of `node` takes its place, with `node` as its left child.
// The balances follow from the heights the rotation changes, whatever they
// were before. `rotate_right` is the mirror image.
void rotate_left(var_node* node) {
    var_node* top = node->right;
    replace_child(node->parent, node, top);
    node->right = top->left;
    if (node->right) node->right->parent = node;
    top->left = node;
    node->parent = top;
    node->balance = static_cast<int8_t>(node->balance - 1 - std::max<int>(top->balance, 0));
    top->balance = static_cast<int8_t>(top->balance - 1 + std::min<int>(node->balance, 0));
}

void rotate_right(var_node* node) {
    var_node* top = node->left;
    replace_child(node->parent, node, top);
    node->left = top->right;
    if (node->left) node->left->parent = node;
    top->right = node;
    node->parent = top;
    node->balance = static_cast<int8_t>(node->balance + 1 - std::min<int>(top->balance, 0));
    top->balance = static_cast<int8_t>(top->balance + 1 + std::max<int>(node->balance, 0));
}

// Restores a subtree whose node has a balance of 2 or -2, by one rotation or
// two; returns the subtree's new top.
var_node* rebalance(var_node* node) {
    if (node->balance > 0) {
        if (node->right->balance < 0) rotate_right(node->right);
        rotate_left(node);
    } else {
        if (node->left->balance > 0) rotate_left(node->left);
        rotate_right(node);
    }
    return node->parent;
}

// After `child` was hung under `node` as a new leaf: walks up while subtrees
// grow taller. A rotation gives the subtree back the height it had before, so
// the walk ends at the first rotation.
void balance_after_insertion(var_node* node, const var_node* child) {
    while (node) {
        node->balance = static_cast<int8_t>(node->balance + (node->left == child ? -1 : 1));
        if (node->balance == 0) return;
        if (node->balance == 2 || node->balance == -2) {
            rebalance(node);
            return;
        }
        child = node;
        node = node->parent;
    }
}

// After the left (or right) subtree of `node` lost a node: walks up while
// subtrees grow shorter.
void balance_after_removal(var_node* node, bool left_shorter) {
    while (node) {
        node->balance = static_cast<int8_t>(node->balance + (left_shorter ? 1 : -1));
        if (node->balance == 1 || node->balance == -1) return;  // it was level: same height
        var_node* top = node;
        if (node->balance != 0) {
            const var_node* taller = node->balance > 0 ? node->right : node->left;
            bool level_below = taller->balance == 0;
            top = rebalance(node);
            if (level_below) return;  // one rotation over a level subtree keeps the height
        }
        var_node* parent = top->parent;
        if (parent) left_shorter = parent->left == top;
        node = parent;
    }
}

// The last node reached from `node` by following right links.
var_node* rightmost(var_node* node) {
    while (node->right) node = node->right;
    return node;
}

// Takes `node` out of the tree, which stays ordered and balanced.
void unlink_node(var_node* node) {
    var_node* parent = node->parent;
    bool left_side = parent && parent->left == node;
    if (!node->left || !node->right) {
        replace_child(parent, node, node->left ? node->left : node->right);
        balance_after_removal(parent, left_side);
        return;
    }
    // Two subtrees: the highest name of the left one takes the node's place.
    var_node* last = rightmost(node->left);
    var_node* shortened = last;  // the node whose subtree lost `last`
    bool left_shorter = true;
    if (last != node->left) {
        shortened = last->parent;
        left_shorter = false;
        replace_child(shortened, last, last->left);
        last->left = node->left;
        last->left->parent = last;
    }
    last->right = node->right;
    last->right->parent = last;
    last->balance = node->balance;
    replace_child(parent, node, last);
    balance_after_removal(shortened, left_shorter);
}

}  // namespace

var_node* find_variable(const char* name) {
    search_record& search = last_search;
    make_key(name, search.key);
    search.valid = true;
    search.root = variable_root;
    search.order = 0;
    var_node* node = variable_root;
    while (node) {
        search.order = compare_with_node(name, search.key, node);
        if (search.order == 0) break;
        var_node* next = search.order < 0 ? node->left : node->right;
        if (!next) break;
        node = next;
    }
    search.node = node;
    search.found = node && search.order == 0;
    last_lookup_found = search.found;
    return node;
}

namespace {

// `find_variable(name)`, answered from the latest search when that was for the
// same name on the same tree (start-up and the tests may also set the root
// directly, hence the root is compared too).
var_node* search_again(const char* name) {
    uint64_t key[NAME_KEY_WORDS];
    make_key(name, key);
    if (last_search.valid && last_search.root == variable_root && !key_is_full(key) &&
        std::memcmp(key, last_search.key, sizeof key) == 0) {
        last_lookup_found = last_search.found;
        return last_search.node;
    }
    return find_variable(name);
}

}  // namespace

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
    var_node* parent = search_again(name.get());
    const search_record search = last_search;
    if (last_lookup_found) {
        set_error(8, " because [%s] already exists", name.get());
        return nullptr;
    }
    auto node = try_new<var_node>();
    if (!node) {
        set_error(36);
        return nullptr;
    }
    node->value = make_matrix(std::move(name), dim_count, dims);
    if (!node->value) return nullptr;
    std::memcpy(node->key, search.key, sizeof node->key);
    node->parent = parent;
    var_node* entered = node.release();
    last_search.valid = false;
    if (!parent)
        variable_root = entered;
    else if (search.order < 0)
        parent->left = entered;
    else
        parent->right = entered;
    balance_after_insertion(parent, entered);
    return entered->value.get();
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
    var_node* node = find_variable(name);
    if (!last_lookup_found) return;
    last_search.valid = false;
    unlink_node(node);
    free_node(node);
}

void delete_all_variables() {
    last_search.valid = false;
    // Post-order on the parent links, without recursion.
    var_node* node = variable_root;
    while (node) {
        if (node->left) {
            node = node->left;
        } else if (node->right) {
            node = node->right;
        } else {
            var_node* parent = node->parent;
            if (parent) (parent->left == node ? parent->left : parent->right) = nullptr;
            free_node(node);
            node = parent;
        }
    }
    variable_root = nullptr;
}
