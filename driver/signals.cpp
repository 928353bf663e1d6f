// Signal handlers that only note the signal, and the orderly end that follows.
#include "driver/signals.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>

#include "commands/history.h"
#include "eval/machine.h"
#include "store/matrix.h"

volatile std::sig_atomic_t pending_signal = 0;

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void note_signal(int number) {
    if (!pending_signal) pending_signal = number;
}

[[noreturn]] void end_on_signal(int number) {
    // No further signal may interrupt the cleanup.
    for (int s : ending_signals) std::signal(s, SIG_IGN);
    free_temporaries();
    delete_all_variables();
    close_history();
    std::fflush(stdout);
    std::exit(128 + number);
}

}  // namespace

void install_signal_handlers() {
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    for (int s : ending_signals) {
        // A signal ignored by whoever started the program (nohup, a background
        // job) stays ignored.
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void check_for_signal() {
    if (pending_signal) end_on_signal(pending_signal);
}
