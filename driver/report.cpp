// SPDX-License-Identifier: GPL-3.0-or-later
// The report of a pending error. Its header depends on where the statement
// came from, which the input module tells: no `input_file` (a string, or a
// statement file that failed to open) prints the statement text, a statement
// file its name, the console nothing.
#include "driver/report.h"

#include "driver/errors.h"
#include "driver/input.h"
#include "store/output.h"

bool error_ever_reported = false;

void report_and_clear(uint32_t line_number) {
    if (!error_code) return;
    error_ever_reported = true;
    if (!input_file) {
        out_format("PARAMETER LIST ERROR:\n");
        out_format("%s\n", statement_text);
    } else if (input_file != stdin) {
        out_format("File %s:  ", input_file_name.c_str());
    }
    if (input_file) out_format("ERROR ON LINE %lu:\n", static_cast<unsigned long>(line_number));
    if (const char* message = error_message(error_code))
        out_format("%s%s.\n", message, error_detail);
    else
        out_format("Undefined error #%d detected.\n", error_code);
    clear_error();
}

void reset_report() { error_ever_reported = false; }
