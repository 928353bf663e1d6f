// SPDX-License-Identifier: GPL-3.0-or-later
// The error report: the pending error printed in the form of the input source
// its statement came from (console, statement file or string), on the console
// and in the history file, and then cleared.
#pragma once

#include <cstdint>

extern bool error_ever_reported;  // a report was printed during the run

// Prints the report of the pending error, if any, with `line_number` as the
// statement's line, and clears the error (code and detail).
void report_and_clear(uint32_t line_number);

// As at start-up: no report printed yet.
void reset_report();
