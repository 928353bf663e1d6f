// SPDX-License-Identifier: GPL-3.0-or-later
// The temporary list: a block of owners allocated through the fallible
// helpers, so that a list that cannot grow is error 36 like any other
// shortage.
#include "eval/stacks.h"

#include "driver/errors.h"
#include "store/alloc.h"
#include "store/matrix.h"

namespace {

// The temporary list: `temporary_count` owners in use, newest last, in a block
// of `temporary_capacity`.
std::unique_ptr<std::unique_ptr<matrix>[]> temporaries;
std::size_t temporary_count = 0;
std::size_t temporary_capacity = 0;

bool make_room_for_temporary() {
    if (temporary_count < temporary_capacity) return true;
    std::size_t capacity = temporary_capacity ? 2 * temporary_capacity : TEMPORARY_LIST_SIZE;
    auto larger = try_new_array<std::unique_ptr<matrix>>(capacity);
    if (!larger) return false;
    for (std::size_t i = 0; i < temporary_count; ++i) larger[i] = std::move(temporaries[i]);
    temporaries = std::move(larger);
    temporary_capacity = capacity;
    return true;
}

}  // namespace

matrix* register_temporary(std::unique_ptr<matrix> m) {
    if (!m) return nullptr;
    if (!make_room_for_temporary()) {
        set_error(36);
        return nullptr;
    }
    temporaries[temporary_count] = std::move(m);
    return temporaries[temporary_count++].get();
}

std::unique_ptr<matrix> take_newest_temporary() {
    if (temporary_count == 0) return nullptr;
    return std::move(temporaries[--temporary_count]);
}

void free_temporaries() { free_temporaries_from(0); }

std::size_t temporary_mark() { return temporary_count; }

void free_temporaries_from(std::size_t mark) {
    while (temporary_count > mark) temporaries[--temporary_count].reset();
}
