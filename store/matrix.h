// SPDX-License-Identifier: GPL-3.0-or-later
// `matrix`, the record of every value, and the variable tree that holds the
// named ones. A matrix owns its name, its element storage and its overflow file;
// the tree owns its nodes and their matrices.
//
// The tree is a B+ tree ordered by byte-wise name comparison: the variables
// sit in leaves, in name order, each leaf linked to the next; a branch holds,
// for each child but its first, the lowest name below that child, and steers a
// search to the one child whose names can match. All leaves are at the same
// depth and every node but the root is at least half full, so finding,
// entering and deleting a name cost the logarithm of the number of variables
// whatever the order in which names come (sorted order included), and a search
// reads a few blocks of neighbouring names rather than one scattered record
// per comparison, which keeps it fast when the tree outgrows the caches.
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

// Names are compared by a key: their first NAME_KEY_BYTES bytes, zero-filled
// after the end, as big-endian words. Compared word by word, keys order names
// as byte-wise comparison does; names of up to NAME_KEY_BYTES - 1 characters
// (every name the compiler makes) are told apart by the key alone, longer ones
// with equal keys by the rest of their names.
constexpr int NAME_KEY_WORDS = 3;
constexpr int NAME_KEY_BYTES = NAME_KEY_WORDS * 8;
// A leaf holds up to 32 variables (1 KB) and a branch up to 32 children: at
// 10^6 variables the tree is five nodes deep, and the names of a node arrive
// from memory together.
constexpr int TREE_ORDER = 32;                // the most variables of a leaf, children of a branch
constexpr int TREE_MINIMUM = TREE_ORDER / 2;  // the fewest of any node but the root

// One variable in a leaf.
struct var_node {
    uint64_t key[NAME_KEY_WORDS] = {};  // the key of the name
    std::unique_ptr<matrix> value;      // the variable; its name is the key
};

// The lowest name below a branch's child: its key and the name itself, which
// belongs to that variable's matrix.
struct name_separator {
    uint64_t key[NAME_KEY_WORDS] = {};
    const char* name = nullptr;
};

struct var_tree_node {
    bool is_leaf = true;
    uint16_t count = 0;  // variables of a leaf, children of a branch
};

struct var_leaf : var_tree_node {
    var_leaf* next = nullptr;  // the leaf of the following names
    var_node entries[TREE_ORDER];
    POOLED_RECORD(var_leaf)
};

struct var_branch : var_tree_node {
    var_branch() { is_leaf = false; }
    var_tree_node* children[TREE_ORDER] = {};   // owned
    name_separator separators[TREE_ORDER - 1];  // [i]: the lowest name below children[i + 1]
    POOLED_RECORD(var_branch)
};

extern var_tree_node* variable_root;  // none when there are no variables
extern bool last_lookup_found;        // the latest `find_variable` found its name

// The node holding `name`; when there is none, with `last_lookup_found` false,
// a node of a neighbouring name (the next higher or lower one), or none on an
// empty tree. A node stays in place until the tree next changes; its matrix
// never moves.
var_node* find_variable(const char* name);
// Enters a new variable; takes over `name`. Error 8 when it exists, 14 for too
// many dimensions, 36 or 21 when its storage cannot be made.
matrix* create_variable(std::unique_ptr<char[]> name, int dim_count, const uint32_t* dims);
// Enters `made`, a named matrix filled aside, as the variable of its name: a
// new variable, or the new shape and storage of the existing one, whose record
// stays in place (as `declare_array` re-dimensions). Error 36 when no node can
// be made; `made` is then freed.
matrix* enter_variable(std::unique_ptr<matrix> made);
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
// The leaf of the lowest names, none on an empty tree.
const var_leaf* first_variable_leaf();
// Calls `visit` for every variable in ascending name order.
template <class Visit>
void for_each_variable(Visit visit) {
    for (const var_leaf* leaf = first_variable_leaf(); leaf; leaf = leaf->next)
        for (int i = 0; i < leaf->count; ++i) visit(*leaf->entries[i].value);
}

// How messages call an unnamed matrix.
constexpr const char* WORK_MATRIX_LABEL = "--INTERNAL WORK MATRIX--";
// Shows a matrix in messages: "[name]" or WORK_MATRIX_LABEL.
const char* matrix_label(const matrix* m, char* buffer, std::size_t size);
