// SPDX-License-Identifier: GPL-3.0-or-later
// The one start-up and the one end of the program's state. A module with state
// of its own gets its reset called in `start_program`; one that holds what a
// run makes (records, files) is freed in `end_program` as well.
#include "driver/program.h"

#include <cstdlib>

#include "commands/file_replacement.h"
#include "commands/history.h"
#include "commands/plot.h"
#include "compiler/compiler.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/line_editor.h"
#include "driver/report.h"
#include "driver/signals.h"
#include "eval/stacks.h"
#include "numeric/method_parameters.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/output.h"
#include "store/storage.h"

void start_program() {
    reset_allocation_countdown();
    clear_error();
    reset_report();
    reset_signals();
    reset_input();
    reset_line_editor();
    reset_compiler();
    free_temporaries();
    reset_variable_tree();
    reset_storage();
    reset_number_format();
    reset_history();
    reset_plot();
    reset_file_replacement();
    init_method_parameters();
}

void end_program() {
    remove_unfinished_replacement();
    free_temporaries();
    free_line_list();
    delete_all_variables();
    free_method_parameters();
    close_history();
    end_line_editor();
    flush_output();
}

namespace {

// The history file gets the last texts of the run; one that can not take them
// (or failed earlier) is reported like any error, before the end. (An error
// left pending by a signal stays unreported, as it was; `end_program` then
// writes the texts.)
void flush_last_texts(uint32_t line_number) {
    if (error_code) return;
    flush_history();
    report_and_clear(line_number);
}

}  // namespace

void finish_program(uint32_t line_number) {
    report_and_clear(line_number);
    flush_last_texts(line_number);
    end_program();
}

void exit_program(int status) {
    flush_last_texts(0);
    end_program();
    std::exit(status);
}
