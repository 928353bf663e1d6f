// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising a declaration prefix on the trimmed, lower-cased statement text,
// and the checks of the new array's name.
#include "compiler/array_declarations.h"

#include <cstring>

#include "compiler/name_tables.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/text.h"
#include "store/matrix.h"

unsigned char compile_array_declaration(const char* text, int16_t* position) {
    const char* start = text;
    while (is_white(static_cast<unsigned char>(*start))) ++start;
    // Every declaration phrase starts with one of these letters: most
    // statements are told apart by their first character alone.
    char first = to_lower_char(*start);
    if (first != 'c' && first != 'd' && first != 'r') return 0;
    char key[MAX_STATEMENT + 1];
    std::strncpy(key, text, MAX_STATEMENT);
    key[MAX_STATEMENT] = '\0';
    trim_blanks(key);
    to_lower_text(key);
    bool create = std::strncmp(key, "create array:", 13) == 0 || std::strncmp(key, "create_array:", 13) == 0 ||
                  std::strncmp(key, "dimension array:", 16) == 0 || std::strncmp(key, "dimension_array:", 16) == 0;
    bool redimension =
        !create && (std::strncmp(key, "redimension array:", 18) == 0 || std::strncmp(key, "redimension_array:", 18) == 0);
    if (!create && !redimension) return 0;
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
