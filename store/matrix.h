// SPDX-License-Identifier: GPL-3.0-or-later
// `matrix`, the record of every value, and the variable tree that holds the
// named ones. A matrix owns its name, its element storage and its overflow file;
// the tree owns its nodes and their matrices. The tree is an unbalanced binary
// search tree ordered by byte-wise name comparison.
#pragma once

#include <cstdint>
#include <memory>

#include "store/alloc.h"

struct eval_state;

constexpr int MAX_DIMENSIONS = 3;
constexpr uint32_t MAX_MEMORY_ELEMENTS = 8191;  // 65535-byte memory block / 8 bytes

// Owns an overflow file's name: releasing it deletes the file from the disk.
struct overflow_file_deleter {
    void operator()(char* name) const;
};
using overflow_file_name = std::unique_ptr<char[], overflow_file_deleter>;

struct matrix {
    std::unique_ptr<char[]> name;      // none for unnamed values
    overflow_file_name overflow_file;  // holds the elements when set
    uint32_t element_count = 1;        // product of the dimension sizes
    uint32_t dims[MAX_DIMENSIONS] = {1, 1, 1};  // rows, columns, planes
    uint16_t dim_count = 1;            // 1 to 3
    double* elements = nullptr;        // elements in memory, or null when in the file
    std::unique_ptr<double[]> element_block;  // owns `elements` for several elements
    double single_element = 0.0;       // holds the element of a one-element matrix in memory

    // Provided, not defaulted: `try_new` then does not clear the record before
    // the members' own initialisers run.
    matrix() {}
    // `elements` may point into the record itself, so a record never moves.
    matrix(const matrix&) = delete;
    matrix& operator=(const matrix&) = delete;
    POOLED_RECORD(matrix)
};

struct var_node {
    std::unique_ptr<matrix> value;  // the variable; its name is the key
    var_node* parent = nullptr;
    var_node* left = nullptr;   // names that compare lower
    var_node* right = nullptr;  // names that compare higher
    POOLED_RECORD(var_node)
};

extern var_node* variable_root;  // none when there are no variables
extern bool last_lookup_found;   // the latest `find_variable` found its name

// The node holding `name`, or the node under which it would be inserted
// (with `last_lookup_found` false), or none on an empty tree.
var_node* find_variable(const char* name);
// Enters a new variable; takes over `name`. Error 8 when it exists, 14 for too
// many dimensions, 36 or 21 when its storage cannot be made.
matrix* create_variable(std::unique_ptr<char[]> name, int dim_count, const uint32_t* dims);
// A new matrix with zeroed elements, not entered anywhere; `dims` may be null
// (one dimension of size 1).
std::unique_ptr<matrix> make_matrix(std::unique_ptr<char[]> name, int dim_count, const uint32_t* dims);
// A new unnamed single value holding x (null with error 36).
std::unique_ptr<matrix> make_single_value(double x);
// Creates or re-creates the named array from `dim_count` dimension values on
// the operand stack.
matrix* declare_array(const char* name, int dim_count, eval_state& state);
void delete_variable(const char* name);
void delete_all_variables();
// As at start-up: no variables, no lookup made.
void reset_variable_tree();
// Calls `visit` for every variable in ascending name order.
template <class Visit>
void for_each_variable(Visit visit) {
    var_node* node = variable_root;
    while (node && node->left) node = node->left;
    while (node) {
        visit(*node->value);
        if (node->right) {
            node = node->right;
            while (node->left) node = node->left;
        } else {
            while (node->parent && node->parent->right == node) node = node->parent;
            node = node->parent;
        }
    }
}

// Shows a matrix in messages: "[name]" or "--INTERNAL WORK MATRIX--".
const char* matrix_label(const matrix* m, char* buffer, std::size_t size);
