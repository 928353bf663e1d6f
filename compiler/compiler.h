// SPDX-License-Identifier: GPL-3.0-or-later
// The statement compiler: one left-to-right pass from statement text to a
// code string and an operand list. Numbers become constants, names become
// constants, variables (created on first mention) or function codes, and most
// syntax errors are found before anything is evaluated.
#pragma once

#include <cstdint>
#include <memory>

#include "compiler/compiled_statement.h"
#include "driver/text.h"

// Compiles a statement of at most 100 characters (the compiled text ends at
// its first ';'). Null when an error was set or there is nothing to run.
std::unique_ptr<compiled_statement> compile_statement(const char* text);

// As at start-up: no compilation kept.
void reset_compiler();
