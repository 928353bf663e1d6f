// SPDX-License-Identifier: GPL-3.0-or-later
// Reserved constants, built-in functions and name rules. The constants are
// stored by their exact bit patterns.
#include "compiler/name_tables.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>

#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/text.h"
#include "numeric/method_parameters.h"

namespace {

// Holds the language's two fixed name tables, searches them, and scans and checks names taken from
// statement text. scan_name cuts, trims and checks a name. The two lookups by name first
// lower-case it and pass it to the binary search in find_builtin, while check_array_name searches
// the constants with the name as given. That search depends on both tables being in byte order,
// which is checked at compile time. Bad names are reported through the shared error slot.
constexpr double bits(uint64_t pattern) { return std::bit_cast<double>(pattern); }

}  // namespace

// Rows are in byte order: digits before '_', and '_' before lower-case letters. A row too many
// does not compile; a row too few leaves an empty name at the end, which fails the sort check
// below.
constexpr builtin_entry reserved_constants[RESERVED_CONSTANT_COUNT] = {
    {"_1_pi", bits(0x3FD45F306DC9C882)},
    {"_1_sqrt_2", bits(0x3FE6A09E667F3BCD)},
    {"_1_sqrt_pi", bits(0x3FE20DD750429B6E)},
    {"_2_pi", bits(0x3FE45F306DC9C882)},
    {"_2_sqrt_pi", bits(0x3FF20DD750429B6D)},
    {"_base_10_e", bits(0x3FDBCB7B1526E50E)},
    {"_base_2_e", bits(0x3FF71547652B82FE)},
    {"_e", bits(0x4005BF0A8B14576A)},
    {"_false", bits(0x0000000000000000)},
    {"_ln_10", bits(0x40026BB1BBB55516)},
    {"_ln_2", bits(0x3FE62E42FEFA39F0)},
    {"_pi", bits(0x400921FB54442D18)},
    {"_pi_2", bits(0x3FF921FB54442D19)},
    {"_pi_4", bits(0x3FE921FB54442D18)},
    {"_sqrt_2", bits(0x3FF6A09E667F3BCD)},
    {"_true", bits(0x3FF0000000000000)},
};

// Each value is the function's token byte held as a double, so "sin" gives 71. Names may share a
// code: arctan4 and arctan_4 both give 6, and '4' sorts before '_'.
constexpr builtin_entry builtin_functions[BUILTIN_FUNCTION_COUNT] = {
    {"abs", FN_ABS},
    {"arccos", FN_ARCCOS},
    {"arcsin", FN_ARCSIN},
    {"arctan", FN_ARCTAN},
    {"arctan4", FN_ARCTAN4},
    {"arctan_4", FN_ARCTAN4},
    {"average", FN_AVERAGE},
    {"ceil", FN_CEIL},
    {"cos", FN_COS},
    {"cosec", FN_COSEC},
    {"cotan", FN_COTAN},
    {"derivative", FN_DERIVATIVE},
    {"derivative_1", FN_DERIVATIVE_1},
    {"derivative_2", FN_DERIVATIVE_2},
    {"derive_list", FN_DERIVE_LIST},
    {"exp", FN_EXP},
    {"floor", FN_FLOOR},
    {"fraction", FN_FRACTION},
    {"hypcos", FN_HYPCOS},
    {"hypsin", FN_HYPSIN},
    {"hyptan", FN_HYPTAN},
    {"identity", FN_IDENTITY},
    {"integ_a_simpson", FN_INTEG_A_SIMPSON},
    {"integ_list", FN_INTEG_LIST},
    {"ln", FN_LN},
    {"log", FN_LOG},
    {"log_b", FN_LOG_B},
    {"mod", FN_MOD},
    {"root_inthalf", FN_ROOT_INTHALF},
    {"root_linint", FN_ROOT_LININT},
    {"root_muller", FN_ROOT_MULLER},
    {"root_newton", FN_ROOT_NEWTON},
    {"root_secant", FN_ROOT_SECANT},
    {"round", FN_ROUND},
    {"sec", FN_SEC},
    {"sin", FN_SIN},
    {"sqrt", FN_SQRT},
    {"sum", FN_SUM},
    {"tan", FN_TAN},
};

namespace {

// The comparison is strict, so a duplicate name fails too. string_view orders bytes as unsigned
// values, just as strcmp does in find_builtin.
template <std::size_t N>
constexpr bool is_sorted_by_name(const builtin_entry (&table)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(std::string_view(table[i - 1].name) < std::string_view(table[i].name))) return false;
    return true;
}

static_assert(is_sorted_by_name(reserved_constants));
static_assert(is_sorted_by_name(builtin_functions));

// Every special function of token_bytes.h has a name in the function table.
constexpr bool every_special_function_named() {
    for (const special_call_facts& call : special_calls) {
        bool named = false;
        for (const builtin_entry& f : builtin_functions) named = named || f.value == call.code;
        if (!named) return false;
    }
    return true;
}
static_assert(every_special_function_named());

// What a character of a name is: white space (trimmed at the ends), and
// refused (error 57 inside a trimmed name). Vertical tab is both.
enum : unsigned char { NAME_WHITE = 1, NAME_REFUSED = 2 };

// Blanks and tabs are allowed, so they may stand inside a name; bytes above 127 are refused.
constexpr std::array<unsigned char, 256> name_character_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '\'' || c == '$' || c == ' ' || c == '\t' || c == '.';
        kinds[c] = static_cast<unsigned char>((is_white(c) ? NAME_WHITE : 0) | (allowed ? 0 : NAME_REFUSED));
    }
    return kinds;
}();

// Where char is signed, a byte above 127 would give an index outside the table without this cast.
unsigned char name_character_kind(char c) { return name_character_kinds[static_cast<unsigned char>(c)]; }

// Every reserved constant starts with '_', the only case-free letter of
// their names: no other name needs to be looked up among them
// (`find_reserved_constant`, name_tables.h).
constexpr bool reserved_constants_start_with_underscore() {
    for (const builtin_entry& e : reserved_constants)
        if (e.name[0] != '_') return false;
    return true;
}
static_assert(reserved_constants_start_with_underscore());

// The name lower-cased into `key` (names have at most 21 characters).
void lower_case_key(const char* name, char key[MAX_NAME + 1]) {
    // Stops after 21 characters, so the terminator lands at key[21] at the latest. A name cut here
    // is longer than a table name can be and matches nothing.
    int n = 0;
    for (; n < MAX_NAME && name[n]; ++n) key[n] = to_lower_char(name[n]);
    key[n] = '\0';
}

bool starts_name(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '\'' || c == '$';
}

}  // namespace

const builtin_entry* find_builtin(const char* key, const builtin_entry* table, uint16_t count) {
    int low = 0, high = count, probe = count / 2;
    bool found = false;
    // The range still in question runs from low up to, but not including, high. For a greater key
    // low moves to probe, and past it only when it is already there; otherwise a range of one
    // entry would never shrink. For "_z" among the 16 constants probe goes 8, 12, 14, 15, 15, then
    // low reaches 16 and the result is null.
    while (low < high && !found) {
        int order = std::strcmp(key, table[probe].name);
        if (order > 0)
            low = probe == low ? probe + 1 : probe;
        else if (order < 0)
            high = probe;
        else
            found = true;
        if (!found) probe = (low + high) / 2;
    }
    return found ? &table[probe] : nullptr;
}

const builtin_entry* find_reserved_constant_named(const char* name) {
    char key[MAX_NAME + 1];
    lower_case_key(name, key);
    return find_builtin(key, reserved_constants, RESERVED_CONSTANT_COUNT);
}

const builtin_entry* find_builtin_function(const char* name) {
    char key[MAX_NAME + 1];
    lower_case_key(name, key);
    return find_builtin(key, builtin_functions, BUILTIN_FUNCTION_COUNT);
}

int scan_name(const char* text, char name[MAX_NAME + 1], int* scanned) {
    // Copied as scanned; what the kinds seen call for is done after.
    int end = 0;
    unsigned char seen = 0;
    // The terminator counts as ending a name, so the copy stays within the text.
    for (; end < MAX_NAME && !ends_name(text[end]); ++end) {
        name[end] = text[end];
        seen |= name_character_kind(text[end]);
    }
    if (scanned) *scanned = end;
    int start = 0;
    // For " ab " four characters are scanned, start becomes 1 and end 3, and "ab" moves to the
    // front. A name of blanks only becomes empty, with length 0.
    if (seen & NAME_WHITE) {
        while (start < end && is_white(static_cast<unsigned char>(name[start]))) ++start;
        while (end > start && is_white(static_cast<unsigned char>(name[end - 1]))) --end;
        if (start > 0) std::memmove(name, name + start, end - start);
    }
    int length = end - start;
    name[length] = '\0';
    // The flags were gathered before trimming, so a refused vertical tab may be gone by now.
    // Looking again reports only what is left in the name.
    if (seen & NAME_REFUSED) {
        for (int i = 0; i < length; ++i) {
            if (name_character_kind(name[i]) & NAME_REFUSED) {
                set_error(57, "[%s]", name);
                break;
            }
        }
    }
    return length;
}

void check_array_name(const char* name) {
    // The empty name is tested first because the next branch prints name[0]. Digits and dots are
    // accepted inside a name but not at its start, so "2x" gets error 8.
    if (!name[0])
        set_error(8, "without a name");
    else if (!starts_name(static_cast<unsigned char>(name[0])))
        set_error(8, "with first character [%c]", name[0]);
    else if (find_builtin(name, reserved_constants, RESERVED_CONSTANT_COUNT))
        set_error(8, "[%s]; it is a reserved constant name", name);
    else if (find_method_parameter(name))
        set_error(8, "[%s]; it is a reserved variable name", name);
}
