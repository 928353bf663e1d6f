// SPDX-License-Identifier: GPL-3.0-or-later
// List and element assignment. Items of a list are evaluated and stored one
// after the other, so an item sees what earlier items stored; elements written
// before a failure stay written. The first item's value may go straight into
// a target held in an overflow file (store/storage.h's result_destination),
// so that it is written once and not again by the assignment.
#include "store/assignment.h"

#include <cassert>
#include <cstring>

#include "compiler/compiled_statement.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// Splits the code after ST_ASSIGN into its items, one call at a time.
struct list_items {
    const unsigned char* position;
    unsigned char item[CODE_BUFFER_SIZE + 1];

    explicit list_items(const unsigned char* code) : position(code) {}

    // The next item, or null when none is left (an empty item ends the list).
    // The last item ends where the code does and is evaluated in place; one
    // before a TK_LIST_SEP is copied out with a terminator of its own.
    const unsigned char* next() {
        if (*position == 0) return nullptr;
        const unsigned char* start = position;
        while (*position && *position != TK_LIST_SEP) ++position;
        if (*position == 0) return start;
        auto n = static_cast<std::size_t>(position - start);
        ++position;
        std::memcpy(item, start, n);
        item[n] = 0;
        return n ? item : nullptr;
    }
};

// Writes the elements of `value` into `target` from element *next_index on. A
// work matrix that makes up the whole of a target held in a file becomes its
// file (store/storage.h), so its elements are not copied a second time.
void store_values(matrix* target, const matrix* value, uint32_t* next_index) {
    if (!error_code && target->elements && value->elements) {
        // Both in memory: the elements are copied at once.
        std::memmove(target->elements + *next_index, value->elements, sizeof(double) * value->element_count);
        *next_index += value->element_count;
        return;
    }
    if (*next_index == 0 && take_over_elements(target, value)) {
        *next_index = value->element_count;
        return;
    }
    storage_handle source = open_storage(value, storage_mode::read_mapped);
    if (error_code) return;
    storage_handle destination = open_storage(target, storage_mode::update);
    if (error_code) return;
    uint32_t offset = *next_index;
    for_each_piece(value->element_count, [&](uint32_t first, uint32_t count) {
        const double* x = source.read_piece(first, count);
        double* r = destination.piece_room(offset + first);
        if (error_code) return false;
        std::memmove(r, x, sizeof(double) * count);
        source.confirm_piece();
        if (error_code) return false;
        destination.write_piece(offset + first, count);
        return true;
    });
    *next_index = offset + value->element_count;
}

}  // namespace

void assign_list(const compiled_statement& statement) {
    matrix* target = statement.target;
    uint64_t supplied = 0;
    uint32_t next_index = 0;
    operand_cell* cursor = statement.operands->next.get();
    list_items items(statement.code.get() + 1);
    const unsigned char* item = items.next();
    while (item && supplied <= target->element_count && !error_code) {
        result_destination destination;
        if (next_index == 0) destination.target = target;
        matrix* value = evaluate_expression(item, cursor, &cursor, destination.target ? &destination : nullptr);
        if (error_code) break;
        supplied += value->element_count;
        if (destination.taken) {
            assert(value == target);
            next_index = value->element_count;  // already there
        } else if (supplied <= target->element_count) {
            store_values(target, value, &next_index);
        }
        free_temporaries();
        item = items.next();
    }
    if (error_code) return;
    if (supplied < target->element_count) set_error(17, "[%s]", target->name.get());
    if (supplied > target->element_count) set_error(16, "[%s]", target->name.get());
}

void assign_element(const compiled_statement& statement) {
    matrix* target = statement.target;
    const unsigned char* code = statement.code.get();
    operand_cell* cursor;
    matrix* index_value = evaluate_expression(code, statement.operands.get(), &cursor);
    if (error_code) return;
    if (index_value->element_count != 1) {
        set_error(27);
        return;
    }
    double position = first_element(index_value);
    if (error_code) return;
    auto index = static_cast<uint32_t>(static_cast<int64_t>(position));
    free_temporaries();
    if (index >= target->element_count) {
        // Only a malformed target could address beyond the array.
        set_error(10, "[%s]", target->name.get());
        return;
    }
    if (!cursor) {
        set_error(17, "element assignment");
        return;
    }
    const unsigned char* value_code = code + std::strlen(reinterpret_cast<const char*>(code)) + 1;
    matrix* value = evaluate_expression(value_code, cursor, &cursor);
    if (error_code) return;
    if (value->element_count > 1) {
        set_error(16, "element assignment");
        return;
    }
    double x = first_element(value);
    if (error_code) return;
    free_temporaries();
    write_one_element(target, index, x);
}
