// SPDX-License-Identifier: GPL-3.0-or-later
// Signal handlers that only note the signal, the polling that hands an ending
// signal to the registered action or turns an interrupt into error 58, and
// the keyboard signals left to a `run command:` child.
#include "driver/signals.h"

#include "driver/errors.h"

volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t pending_interrupt = 0;

namespace {

// The signals whose default action ends the process and that arrive from
// outside: a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT)
// comes from the program itself, which cannot go on after it. The real-time
// signals are added in `for_each_ending_signal`.
constexpr int ending_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The keys of the terminal that signal its foreground processes.
constexpr int keyboard_signals[] = {SIGINT, SIGQUIT};

signal_action registered_action = nullptr;  // set once, by install_signal_handlers
bool interrupts_statements = false;         // SIGINT interrupts: standard input is a terminal
sigset_t handled_signals;                   // those whose handler was installed
sigset_t child_defaults;                    // those a child starts with at their default action

// Whoever started the program has the signal ignored (nohup, a background
// job, a file-size limit that is to give EFBIG).
bool ignored_at_start(int s) {
    struct sigaction previous;
    return sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

template <class Visit>
void for_each_ending_signal(Visit visit) {
    for (int s : ending_signals) visit(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) visit(s);
}

extern "C" void note_signal(int number) {
    if (number == SIGINT && interrupts_statements)
        pending_interrupt = 1;
    else if (!pending_signal)
        pending_signal = number;
}

struct sigaction noting_handler() {
    struct sigaction handler = {};
    handler.sa_handler = note_signal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    return handler;
}

}  // namespace

void install_signal_handlers(signal_action action, bool interrupts) {
    registered_action = action;
    sigemptyset(&handled_signals);
    interrupts_statements = interrupts;
    struct sigaction handler = noting_handler();
    for_each_ending_signal([&](int s) {
        // A signal ignored by whoever started the program stays ignored.
        if (ignored_at_start(s)) return;
        if (sigaction(s, &handler, nullptr) == 0) sigaddset(&handled_signals, s);
    });
    // An ignored SIGINT interrupts nothing.
    if (!sigismember(&handled_signals, SIGINT)) interrupts_statements = false;
    child_defaults = handled_signals;
    if (!ignored_at_start(SIGXFSZ)) sigaddset(&child_defaults, SIGXFSZ);
    std::signal(SIGXFSZ, SIG_IGN);
}

void check_for_signal() {
    if (pending_signal && registered_action) registered_action(pending_signal);
}

bool take_interrupt() {
    if (!pending_interrupt) return false;
    pending_interrupt = 0;
    return true;
}

bool act_on_signal() {
    check_for_signal();
    if (take_interrupt()) set_error(ERROR_INTERRUPTED);
    return error_code != 0;
}

signals_left_to_child::signals_left_to_child() {
    if (!interrupts_statements) return;
    for (int s : keyboard_signals)
        if (sigismember(&handled_signals, s)) std::signal(s, SIG_IGN);
}

signals_left_to_child::~signals_left_to_child() {
    if (!interrupts_statements) return;
    struct sigaction handler = noting_handler();
    for (int s : keyboard_signals)
        if (sigismember(&handled_signals, s)) sigaction(s, &handler, nullptr);
}

void child_signal_defaults(sigset_t* set) { *set = child_defaults; }

void ignore_ending_signals() {
    for_each_ending_signal([](int s) {
        if (sigismember(&handled_signals, s)) std::signal(s, SIG_IGN);
    });
}

void reset_signals() {
    pending_signal = 0;
    pending_interrupt = 0;
}
