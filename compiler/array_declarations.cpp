// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising a declaration prefix on the trimmed, lower-cased statement text,
// and the checks of the new array's name.
#include "compiler/array_declarations.h"

#include <cstring>
#include <string_view>

#include "compiler/name_tables.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/text.h"
#include "store/matrix.h"

namespace {

enum class declaration { none, create, redimension };

struct declaration_prefix {
    std::string_view text;
    declaration kind;
};

constexpr declaration_prefix prefixes[] = {
    {"create array:", declaration::create},
    {"create_array:", declaration::create},
    {"dimension array:", declaration::create},
    {"dimension_array:", declaration::create},
    {"redimension array:", declaration::redimension},
    {"redimension_array:", declaration::redimension},
};

// Whether `text` begins with the prefix in any case of its letters.
bool starts_with_prefix(const char* text, std::string_view prefix) {
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (to_lower_char(text[k]) != prefix[k]) return false;  // also at the text's end
    return true;
}

// The declaration the trimmed, lower-cased text begins with. The prefixes end
// in ':', so comparing the text from its first non-blank character is the
// same as comparing its trimmed copy.
declaration declaration_at(const char* text) {
    while (is_white(static_cast<unsigned char>(*text))) ++text;
    // Every prefix starts with one of these letters: most statements are told
    // apart by their first character alone.
    char first = to_lower_char(*text);
    if (first != 'c' && first != 'd' && first != 'r') return declaration::none;
    for (const declaration_prefix& p : prefixes)
        if (starts_with_prefix(text, p.text)) return p.kind;
    return declaration::none;
}

}  // namespace

unsigned char compile_array_declaration(const char* text, int16_t* position) {
    declaration kind = declaration_at(text);
    if (kind == declaration::none) return 0;
    bool create = kind == declaration::create;
    int p = static_cast<int>(std::strchr(text, ':') - text) + 1;
    while (is_white(text[p])) ++p;
    *position = static_cast<int16_t>(p);
    char name[MAX_NAME + 1];
    scan_name(text + p, name);
    if (error_code) return 0;
    check_array_name(name);
    if (error_code) return 0;
    find_variable(name);
    if (create && last_lookup_found) {
        set_error(8, " because [%s] already exists", name);
        return 0;
    }
    return create || !last_lookup_found ? ST_CREATE_ARRAY : ST_REDIMENSION;
}
