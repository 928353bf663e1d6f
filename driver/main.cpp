// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the options of the start, the start-up sequence, the console
// loop and the finish, the exit status, and what an ending signal does
// (driver/signals only notes it).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "commands/info.h"
#include "driver/input.h"
#include "driver/options.h"
#include "driver/program.h"
#include "driver/report.h"
#include "driver/signals.h"
#include "driver/statement_loop.h"

namespace {

// Standard output's buffer when it is no terminal: a pipe or a file gets large
// blocks, which is what makes scripts fast.
char output_buffer[1 << 16];

// A signal ends the program as `exit` does, but with status 128 + the signal's
// number (the status a shell shows for a process killed by that signal;
// exiting rather than re-raising gives every parent, not only shells, the same
// number, and leaves no core file of SIGQUIT behind): every overflow file of
// the run is deleted, the history file is closed with all that was written to
// it, the recall list is written, standard output is flushed.
[[noreturn]] void end_on_signal(int number) {
    // No further signal may interrupt the cleanup.
    ignore_ending_signals();
    exit_program(128 + number);
}

// However the run ends, short of a signal: 1 when an error was reported, else 0.
int run_status() { return error_ever_reported ? 1 : 0; }

}  // namespace

int main(int argc, char** argv) {
    start_options start = read_start_options(argc - 1, argv + 1);
    if (start.request == start_request::usage) {
        show_usage();
        return 0;
    }
    if (start.request == start_request::version) {
        show_version_line();
        return 0;
    }
    start_program();
    // At a terminal Ctrl-C interrupts a statement; elsewhere it ends the run.
    install_signal_handlers(end_on_signal, isatty(STDIN_FILENO));
    // A terminal sees each line as it is written.
    if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    if (!start.quiet) show_version();
    if (const char* startup = std::getenv("QUENTARO")) run_string(startup);
    // `exit` or `quit` during start-up ends the process at once.
    if (quit_requested) exit_program(run_status());
    if (argc > 1) process_options(argc - 1, argv + 1);
    if (quit_requested) exit_program(run_status());
    run_console();
    finish_program(line_counter);
    return run_status();
}
