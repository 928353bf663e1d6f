// SPDX-License-Identifier: GPL-3.0-or-later
// Signal handlers that only note the signal, and the polling that hands it to
// the registered action.
#include "driver/signals.h"

#include <signal.h>

volatile std::sig_atomic_t pending_signal = 0;

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

signal_action registered_action = nullptr;  // set once, by install_signal_handlers

extern "C" void note_signal(int number) {
    if (!pending_signal) pending_signal = number;
}

}  // namespace

void install_signal_handlers(signal_action action) {
    registered_action = action;
    struct sigaction handler = {};
    handler.sa_handler = note_signal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    for (int s : ending_signals) {
        // A signal ignored by whoever started the program (nohup, a background
        // job) stays ignored.
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &handler, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void check_for_signal() {
    if (pending_signal && registered_action) registered_action(pending_signal);
}

void ignore_ending_signals() {
    for (int s : ending_signals) std::signal(s, SIG_IGN);
}

void reset_signals() { pending_signal = 0; }
