// Program entry: the start-up sequence, the console loop and the finish.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "commands/history.h"
#include "commands/info.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/report.h"
#include "driver/signals.h"
#include "eval/stacks.h"
#include "numeric/method_parameters.h"
#include "store/matrix.h"

namespace {

// `exit` or `quit` during start-up ends the process at once, but no overflow
// file of the run may outlive it.
[[noreturn]] void quit_during_startup() {
    free_temporaries();
    delete_all_variables();
    std::fflush(nullptr);
    std::exit(0);
}

// A signal ends the program as `exit` does, but with status 128 + the signal's
// number (the status a shell shows for a process killed by that signal;
// exiting rather than re-raising gives every parent, not only shells, the same
// number): every overflow file of the run is deleted, the history file is
// closed with all that was written to it, standard output is flushed.
[[noreturn]] void end_on_signal(int number) {
    // No further signal may interrupt the cleanup.
    ignore_ending_signals();
    free_temporaries();
    delete_all_variables();
    close_history();
    std::fflush(stdout);
    std::exit(128 + number);
}

}  // namespace

int main(int argc, char** argv) {
    install_signal_handlers(end_on_signal);
    // A terminal sees each line as it is written; a pipe or file gets large
    // blocks, which is what makes scripts fast.
    static char output_buffer[1 << 16];
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    show_version();
    variable_root = nullptr;
    statement_complete = 0;
    init_method_parameters();
    if (const char* startup = std::getenv("QUENTARO")) run_string(startup);
    if (quit_requested) quit_during_startup();
    if (argc > 1) process_options(argc - 1, argv + 1);
    if (quit_requested) quit_during_startup();
    run_console();
    finish_program(line_counter);
    std::fflush(stdout);
    return error_ever_reported ? 1 : 0;
}
