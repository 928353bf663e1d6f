// SPDX-License-Identifier: GPL-3.0-or-later
// The array-declaration prefixes: `create array:`, `dimension array:` and
// `redimension array:` (each also with `_` for its blank). A declaration is no
// command but a compiled statement whose first code byte tells its kind; the
// compiler reads the prefix before anything else and then compiles the rest,
// `name[d1, d2, ...]`, like any text.
#pragma once

#include <cstdint>

// The first code byte of a declaration: ST_CREATE_ARRAY, or ST_REDIMENSION for
// `redimension array:` of an existing variable; 0 when `text` starts with no
// prefix. For a declaration `*position` moves to the first character of the
// array's name. Error 8 for a name no new array may have (an existing
// variable's, for the create and dimension forms), 57 for a bad name.
unsigned char compile_array_declaration(const char* text, int16_t* position);
