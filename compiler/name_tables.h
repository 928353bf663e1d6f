// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed names of the language: 16 reserved constants and 39 built-in
// functions, each table sorted by name for a binary search, and the rules for
// scanning a name out of a statement and for naming a new array.
#pragma once

#include <array>
#include <cstdint>

constexpr int MAX_NAME = 21;           // characters of a name; longer names are cut
constexpr int MAX_TABLE_NAME = 16;     // characters of a table entry's name

struct builtin_entry {
    char name[MAX_TABLE_NAME + 1];
    double value;  // a constant's value, or a function's code
};

constexpr uint16_t RESERVED_CONSTANT_COUNT = 16;
constexpr uint16_t BUILTIN_FUNCTION_COUNT = 39;
extern const builtin_entry reserved_constants[RESERVED_CONSTANT_COUNT];  // sorted by name
extern const builtin_entry builtin_functions[BUILTIN_FUNCTION_COUNT];    // sorted by name

// The entry whose name equals `key` byte for byte, or null.
const builtin_entry* find_builtin(const char* key, const builtin_entry* table, uint16_t count);

// The reserved constant of that name in any case of its letters, or null.
// Every reserved constant's name starts with '_' (name_tables.cpp checks it),
// so no other name is looked up.
const builtin_entry* find_reserved_constant_named(const char* name);
inline const builtin_entry* find_reserved_constant(const char* name) {
    return name[0] == '_' ? find_reserved_constant_named(name) : nullptr;
}
// The built-in function of that name in any case of its letters, or null.
const builtin_entry* find_builtin_function(const char* name);

namespace detail {

// name_ends[c]: whether the character c ends a name.
constexpr std::array<bool, 256> name_ends = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {'+', '-', '*', '/', '^', '(', '[', '{', ')', ']', '}', ',', '\0', '=', ';', '\n', '\f', '\r', '"'})
        ends[c] = true;
    return ends;
}();

}  // namespace detail

// True for the characters that end a name.
constexpr bool ends_name(char c) { return detail::name_ends[static_cast<unsigned char>(c)]; }
// Copies the name at `text` (at most 21 characters, up to a character that
// ends names) into `name`, trims it and checks its characters (error 57).
// Returns the length of the trimmed name; `*scanned`, where given, is the
// number of characters of `text` copied before trimming.
int scan_name(const char* text, char name[MAX_NAME + 1], int* scanned = nullptr);
// Error 8 when a new array may not have this name.
void check_array_name(const char* name);
