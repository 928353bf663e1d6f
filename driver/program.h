// SPDX-License-Identifier: GPL-3.0-or-later
// The program's state as a whole. Every module that keeps state of its own has
// a reset beside it (`reset_input`, `reset_compiler`, `reset_history`, ...);
// `start_program` calls them all, from this one place, and `end_program` frees
// what a run holds and closes its files. The program's entry, the fuzzer and
// the tests begin and end through these and nothing else.
#pragma once

#include <cstdint>

// Every module's state as at start-up, the method parameters created with
// their defaults. Frees nothing a run holds: after a run, `end_program` first.
void start_program();

// The end of a run, however it ends: the new file of a file replacement
// under way is removed, the temporaries, the line list, the variables (and
// with them every overflow file of the run) and the method parameters are
// freed, the history file is closed, the line editor's recall
// list written, standard output flushed. Does nothing more when called again.
void end_program();

// The normal end: reports an error still pending with `line_number`, then
// `end_program`.
void finish_program(uint32_t line_number);

// `end_program`, then the process ends with `status`.
[[noreturn]] void exit_program(int status);
