// SPDX-License-Identifier: GPL-3.0-or-later
// Signals. Every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals; not
// the faults a program error raises, such as SIGSEGV) only sets a flag: the
// handlers do nothing else, and are installed without SA_RESTART so that a
// blocked console read or wait returns at once.
//
// A signal is one of two kinds. An ending signal is noted in
// `pending_signal`; `check_for_signal` hands it to the action the program's
// entry registered, which ends the program (driver/main.cpp). When standard
// input is a terminal, SIGINT (Ctrl-C) is instead an interrupt, noted in
// `pending_interrupt`: it stops the statement under way with error 58
// ("Interrupted") and the console reads on.
//
// The flags are looked at wherever the program can wait or loop for long:
// before reading a line and when a read fails (driver/input), at every
// evaluation of an expression (the numerical methods evaluate again and
// again), between the pieces of every element loop (store/storage.h), every
// 1024 numbers printed, between the blocks of the matrix product, between the
// reads of a data file, and while waiting for a `run command:` or for gnuplot.
// The long loops call `interrupt_requested`.
// This module uses only the error slot; it frees nothing itself.
//
// SIGXFSZ is ignored, so that writing past a file-size limit fails with EFBIG
// (error 21 for an overflow file) instead of killing the program.
#pragma once

#include <csignal>
#include <signal.h>

extern volatile std::sig_atomic_t pending_signal;     // an ending signal noted and not yet acted on, or 0
extern volatile std::sig_atomic_t pending_interrupt;  // 1: Ctrl-C at a terminal not yet acted on

// What a noted ending signal leads to; called with the signal's number.
using signal_action = void (*)(int number);

// Installs the handlers; `action` is what `check_for_signal` does with an
// ending signal that has arrived. With `interrupts` (standard input is a
// terminal) SIGINT interrupts the statement under way instead of ending the
// program. A signal that whoever started the program ignores (nohup, a
// background job) stays ignored.
void install_signal_handlers(signal_action action, bool interrupts);

// Calls the registered action when an ending signal has arrived (nothing
// without one).
void check_for_signal();

// True, once, when an interrupt has arrived: it is taken here, and what it
// stops is the caller's to decide.
bool take_interrupt();

// The slow part of `interrupt_requested`.
bool act_on_signal();

// For the long loops: true when the statement under way is to stop. An ending
// signal is handed to the registered action; an interrupt becomes error 58.
// Two loads when nothing has arrived.
inline bool interrupt_requested() {
    if (!pending_signal && !pending_interrupt) return false;
    return act_on_signal();
}

// While it lives, at a terminal, Ctrl-C and Ctrl-\ (SIGINT and SIGQUIT) belong
// to a `run command:` child, as with system(): the calculator ignores them, so
// a child that handles them (an editor, a REPL) keeps running, and the
// calculator goes on when the child ends. Elsewhere it changes nothing.
class signals_left_to_child {
public:
    signals_left_to_child();
    ~signals_left_to_child();
    signals_left_to_child(const signals_left_to_child&) = delete;
    signals_left_to_child& operator=(const signals_left_to_child&) = delete;
};

// The signals a child is to start with at their default action: those the
// calculator handles or ignores for itself, SIGXFSZ among them (not those it
// was started with ignored).
void child_signal_defaults(sigset_t* set);

// Ignores the signals that end the program from now on (while it ends).
void ignore_ending_signals();

// As at start-up: no signal noted.
void reset_signals();
