// SPDX-License-Identifier: GPL-3.0-or-later
// The compiled form of one statement: a code string of token bytes and the list
// of operand cells it consumes, in the same order. The statement owns its code,
// its cells and the constants the compiler made; named matrices (variables and
// method parameters) are only referred to.
#pragma once

#include <memory>

#include "store/matrix.h"

constexpr int CODE_BUFFER_SIZE = 101;  // a statement's at most 100 characters give at most 100 bytes

struct operand_cell {
    matrix* value = nullptr;            // the operand (a variable, a parameter or `constant`)
    std::unique_ptr<matrix> constant;   // set only for a constant the compiler made
    bool created = false;               // the compiler created this variable for the statement
    std::unique_ptr<operand_cell> next;
    POOLED_RECORD(operand_cell)
};

// The code bytes of a statement, held in the statement's own record. An
// element assignment holds two 0-terminated strings in a row.
class code_string {
public:
    void assign(const unsigned char* code, int length);
    unsigned char* get() { return length_ ? bytes_ : nullptr; }
    const unsigned char* get() const { return length_ ? bytes_ : nullptr; }
    explicit operator bool() const { return length_ != 0; }
    unsigned char& operator[](int i) { return bytes_[i]; }
    unsigned char operator[](int i) const { return bytes_[i]; }

private:
    unsigned char bytes_[CODE_BUFFER_SIZE + 2];
    int length_ = 0;  // 0 when the code is empty
};

struct compiled_statement {
    code_string code;                       // none (false) when empty
    matrix* target = nullptr;               // the first cell's matrix of an assignment
    std::unique_ptr<operand_cell> operands; // first cell
    // Provided, not defaulted: `try_new` then does not clear the whole record
    // (the code buffer included) before the members' own initialisers run.
    compiled_statement() {}
    ~compiled_statement();
    POOLED_RECORD(compiled_statement)
};

// Copies `length` bytes of code (plus the terminator after them) into a new
// statement. Null with error 36 when memory is short.
std::unique_ptr<compiled_statement> make_compiled_statement(const unsigned char* code, int length,
                                                            matrix* target,
                                                            std::unique_ptr<operand_cell> operands);
// Frees a list of cells without recursion.
void free_operand_list(std::unique_ptr<operand_cell> first);
// Undoes the array of a failed declaration: when `code` creates an array
// (ST_CREATE_ARRAY) and its statement's compiler created the variable in the
// first cell, that variable is deleted. A variable that existed before the
// statement is never touched.
void discard_declared_array(const unsigned char* code, const operand_cell* first);
// Prints the code bytes and operands of a statement (for tests and debugging).
void dump_code(const compiled_statement& statement, char* buffer, std::size_t size);
