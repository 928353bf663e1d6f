// The statement compiler: one left-to-right pass from statement text to a
// code string and an operand list. Numbers become constants, names become
// constants, variables (created on first mention) or function codes, and most
// syntax errors are found before anything is evaluated.
#pragma once

#include <cstdint>
#include <memory>

#include "compiler/compiled_statement.h"
#include "driver/text.h"

extern int16_t code_length;      // bytes in the code buffer
extern int16_t text_position;    // index of the character being compiled
extern int16_t special_nesting;  // 1 while a special function's argument list is open
extern int16_t expected_values;  // separators still expected; 0 at the end but in assignments
extern char scratch_text[MAX_STATEMENT + 1];  // lower-cased copy of the text compiled last

// Compiles a statement of at most 100 characters (the compiled text ends at
// its first ';'). Null when an error was set or there is nothing to run.
// Leaves a lower-cased copy of the text in `scratch_text`.
std::unique_ptr<compiled_statement> compile_statement(const char* text);

// Appends one byte to the code being compiled (used by the array-declaration
// prefix).
void emit_code_byte(unsigned char b);
