// SPDX-License-Identifier: GPL-3.0-or-later
// Signals. Every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals; not
// the faults a program error raises, such as SIGSEGV) only sets a flag (the
// handlers do nothing else, and are installed without SA_RESTART so that a
// blocked console read or wait returns at once). The program looks at the
// flag wherever it can wait or loop for long: before reading a line, when a
// read fails, at every evaluation of an expression (the numerical methods
// evaluate again and again) and while waiting for a `run command:`. There
// `check_for_signal` hands the signal to the action the program's entry
// registered; today's action ends the program (driver/main.cpp). This module
// includes nothing of the program: the evaluator and the reader poll it, and
// it frees nothing itself.
//
// SIGXFSZ is ignored, so that writing past a file-size limit fails with EFBIG
// (error 21 for an overflow file) instead of killing the program.
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t pending_signal;  // 0, or the signal noted and not yet acted on

// What a noted signal leads to; called with the signal's number.
using signal_action = void (*)(int number);

// Installs the handlers; `action` is what `check_for_signal` does with a
// signal that has arrived.
void install_signal_handlers(signal_action action);

// Calls the registered action when a signal has arrived (nothing without one).
void check_for_signal();

// Ignores the signals that end the program from now on (while it ends).
void ignore_ending_signals();

// As at start-up: no signal noted.
void reset_signals();
