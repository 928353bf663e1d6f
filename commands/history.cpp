// SPDX-License-Identifier: GPL-3.0-or-later
// Opening, closing and naming the history file. The writing is done by the
// output primitives and the line reader.
#include "commands/history.h"

#include "driver/errors.h"
#include "driver/text.h"
#include "store/output.h"

namespace {

constexpr const char* NO_HISTORY_NAME = "<no history opened>";

}  // namespace

FILE* history_file = nullptr;
std::string history_name = NO_HISTORY_NAME;

void open_history(const char* argument) {
    history_name = argument;
    trim_blanks(history_name);
    if (history_file) {
        out_format("Closing history file to open %s\n", history_name.c_str());
        close_history();
    }
    history_file = std::fopen(history_name.c_str(), "a");
    if (!history_file) set_error(25, "[%s]", history_name.c_str());
}

void close_history() {
    if (!history_file) return;
    std::fclose(history_file);
    history_file = nullptr;
}

void reset_history() {
    close_history();
    history_name = NO_HISTORY_NAME;
}

void show_history_name() {
    console_format("%s\n", history_name.c_str());
    if (history_file) {
        console_format("File is open.\n");
        history_format("%s\nFile is open.\n", history_name.c_str());
    } else {
        console_format("File is closed.\n");
    }
}
