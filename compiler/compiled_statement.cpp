// SPDX-License-Identifier: GPL-3.0-or-later
// Making and freeing compiled statements, and a readable dump of their code.
#include "compiler/compiled_statement.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "store/alloc.h"

// Move assignment detaches the rest of the list before it deletes the old cell, so each cell dies
// with an empty `next` and its destructor has nothing further to descend into. An empty list is a
// no-op.
void free_operand_list(std::unique_ptr<operand_cell> first) {
    while (first) first = std::move(first->next);
}

// Reads the name through the first cell, so callers run it before they free the operand list.
void discard_declared_array(const unsigned char* code, const operand_cell* first) {
    if (!code || code[0] != ST_CREATE_ARRAY || !first || !first->created) return;
    delete_variable(first->value->name.get());
}

// Left to the default member destruction, the `next` chain would recurse once per cell.
compiled_statement::~compiled_statement() { free_operand_list(std::move(operands)); }

// Takes over `operands` even on failure: the cells are then freed here, after a newly declared
// array has been undone.
std::unique_ptr<compiled_statement> make_compiled_statement(const unsigned char* code, int length,
                                                            matrix* target,
                                                            std::unique_ptr<operand_cell> operands) {
    auto statement = try_new<compiled_statement>();
    if (!statement) {
        set_error(36);
        discard_declared_array(code, operands.get());
        free_operand_list(std::move(operands));
        return nullptr;
    }
    statement->operands = std::move(operands);
    statement->target = target;
    statement->code.assign(code, length);
    return statement;
}

// A length of 0 leaves the bytes unset, and `get()` then returns null. Otherwise two zeros follow
// the code, so `length` may be at most CODE_BUFFER_SIZE, which fills the array exactly.
void code_string::assign(const unsigned char* code, int length) {
    length_ = length;
    if (length <= 0) return;
    std::memcpy(bytes_, code, length);
    bytes_[length] = 0;
    bytes_[length + 1] = 0;
}

namespace {

// Null for a byte without a name here; `dump_code` then prints its number after FN.
const char* token_name(unsigned char b) {
    switch (b) {
    case TK_PLUS: return "PLUS";
    case ST_ELEMENT_ASSIGN: return "ELEMENT_ASSIGN";
    case ST_ASSIGN: return "ASSIGN";
    case TK_CLOSE: return "CLOSE";
    case TK_COMMA: return "COMMA";
    case ST_CREATE_ARRAY: return "CREATE_ARRAY";
    case ST_REDIMENSION: return "REDIMENSION";
    case TK_DIVIDE: return "DIVIDE";
    case TK_ARG_SEP: return "ARG_SEP";
    case TK_LIST_SEP: return "LIST_SEP";
    case TK_VALUE_SEP: return "VALUE_SEP";
    case TK_OPERAND: return "OPERAND";
    case TK_TIMES: return "TIMES";
    case TK_OPEN: return "OPEN";
    case TK_POWER: return "POWER";
    case TK_ELEMENT: return "ELEMENT";
    case TK_MINUS: return "MINUS";
    default: return nullptr;
    }
}

}  // namespace

namespace {

// Appends formatted text to a bounded buffer.
struct text_sink {
    char* buffer;
    std::size_t size;
    std::size_t used = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void text_sink::add(const char* format, ...) {
    if (used >= size) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so `used` can pass `size`: with size 8 and used 5,
    // six characters store two and make it 11. The check at the top then stops later calls before
    // `size - used` can wrap.
    if (n > 0) used += static_cast<std::size_t>(n);
}

}  // namespace

// `size` must be at least 1. For example, `x=2+3` gives "ASSIGN OPERAND PLUS OPERAND : x 2 3".
void dump_code(const compiled_statement& statement, char* buffer, std::size_t size) {
    buffer[0] = '\0';
    text_sink sink{buffer, size};
    const unsigned char* code = statement.code.get();
    int strings = code && code[0] == ST_ELEMENT_ASSIGN ? 2 : 1;
    for (int part = 0; code && part < strings; ++part) {
        if (part) sink.add("| ");
        for (; *code; ++code) {
            if (const char* name = token_name(*code))
                sink.add("%s ", name);
            else
                sink.add("FN%u ", static_cast<unsigned>(*code));
        }
        // Steps over the terminator to the second string of an element assignment, the value after
        // the target.
        ++code;
    }
    sink.add(":");
    for (const operand_cell* cell = statement.operands.get(); cell; cell = cell->next.get()) {
        if (cell->value->name)
            sink.add(" %s", cell->value->name.get());
        else
            sink.add(" %.17g", cell->value->elements ? cell->value->elements[0] : 0.0);
    }
}
