// SPDX-License-Identifier: GPL-3.0-or-later
// Running statements from a source: the statement loop, one for the console,
// statement files and strings, and the execution of one statement.
#pragma once

// Runs the statements of a string (the `QUENTARO` text, a `-e` option).
void run_string(const char* text);
// Runs the statements of a statement file (a `-f` option).
void run_file(const char* name);
// Runs the console until its input ends or `exit`/`quit`.
void run_console();
// Compiles `statement_text` and runs it.
void execute_statement();
