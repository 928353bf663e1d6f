// Ending the program on a signal. SIGINT, SIGTERM, SIGHUP and SIGPIPE only set
// a flag (the handlers do nothing else, and are installed without SA_RESTART
// so that a blocked console read or wait returns at once); the program looks
// at the flag wherever it can wait or loop for long: before reading a line,
// when a read fails, at every evaluation of an expression (the numerical
// methods evaluate again and again) and while waiting for a `run command:`.
// There it ends: every overflow file of the run is deleted, the history file
// is closed with all that was written to it, standard output is flushed, and
// the process exits with status 128 + the signal number (the status a shell
// shows for a process killed by that signal; exiting rather than re-raising
// gives every parent, not only shells, the same number).
//
// SIGXFSZ is ignored, so that writing past a file-size limit fails with EFBIG
// (error 21 for an overflow file) instead of killing the program.
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t pending_signal;  // 0, or the signal that asks the program to end

void install_signal_handlers();

// Ends the program as described above when a signal has arrived.
void check_for_signal();
