// Puts the calculator's global state back where start-up leaves it, for tests
// that run many statements in one process (unit tests, the fuzzer): no
// variables, temporaries or lines, the method parameters and number format at
// their defaults, no history file, no error, counters at their start.
#pragma once

#include <cstdio>
#include <cstring>

#include "commands/history.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/report.h"
#include "eval/stacks.h"
#include "numeric/method_parameters.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/output.h"
#include "store/storage.h"

inline void reset_program() {
    allocation_failure_countdown = -1;
    close_history();
    history_name = "<no history opened>";
    free_line_list();
    free_temporaries();
    delete_all_variables();
    free_method_parameters();
    init_method_parameters();
    std::strcpy(outnum_type, "G");
    clear_error();
    reset_report();
    quit_requested = 0;
    input_exhausted = 0;
    statement_complete = 0;
    line_counter = 1;
    statement_first_line_number = 0;
    statement_text[0] = '\0';
    input_file = stdin;
    input_string = nullptr;
    overflow_counter = 1;
}
