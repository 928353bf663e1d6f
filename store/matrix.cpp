// SPDX-License-Identifier: GPL-3.0-or-later
// Matrix records and the variable tree. Creating a matrix gives it zeroed
// storage: memory for up to 8191 elements, an overflow file otherwise (or when
// memory is short). Freeing a matrix deletes its overflow file.
#include "store/matrix.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/errors.h"
#include "eval/stacks.h"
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

// Hangs a new node under `parent` (the node `find_variable` ended on), or makes
// it the root of an empty tree; returns its matrix.
matrix* insert_node(var_node* parent, std::unique_ptr<var_node> node) {
    node->parent = parent;
    var_node* entered = node.release();
    if (!parent)
        variable_root = entered;
    else if (std::strcmp(entered->value->name.get(), parent->value->name.get()) <= 0)
        parent->left = entered;
    else
        parent->right = entered;
    return entered->value.get();
}

// The last node reached from `node` by following right links.
var_node* rightmost(var_node* node) {
    while (node->right) node = node->right;
    return node;
}

}  // namespace

var_node* find_variable(const char* name) {
    last_lookup_found = false;
    var_node* node = variable_root;
    if (!node) return nullptr;
    for (;;) {
        int order = std::strcmp(name, node->value->name.get());
        if (order == 0) {
            last_lookup_found = true;
            return node;
        }
        var_node* next = order < 0 ? node->left : node->right;
        if (!next) return node;
        node = next;
    }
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
    var_node* parent = find_variable(name.get());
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
    return insert_node(parent, std::move(node));
}

matrix* enter_variable(std::unique_ptr<matrix> made) {
    var_node* node = find_variable(made->name.get());
    if (last_lookup_found) {
        matrix& existing = *node->value;
        take_storage(existing, *made);
        return &existing;
    }
    auto fresh = try_new<var_node>();
    if (!fresh) {
        set_error(36);
        return nullptr;
    }
    fresh->value = std::move(made);
    return insert_node(node, std::move(fresh));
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
    var_node* replacement;
    if (node->left) {
        replacement = node->left;
        if (node->right) {
            var_node* last = rightmost(node->left);
            last->right = node->right;
            node->right->parent = last;
        }
    } else {
        replacement = node->right;
    }
    if (replacement) replacement->parent = node->parent;
    if (!node->parent)
        variable_root = replacement;
    else if (node->parent->left == node)
        node->parent->left = replacement;
    else
        node->parent->right = replacement;
    free_node(node);
}

void delete_all_variables() {
    // Post-order without recursion: names created in order make a long chain.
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

void reset_variable_tree() {
    delete_all_variables();
    last_lookup_found = false;
}
