// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line options, handled strictly in order: statement strings and
// files run as they come, and every option is handled, also after a
// statement has asked the program to end.
#include "driver/options.h"

#include <string>

#include "commands/info.h"
#include "driver/errors.h"
#include "driver/report.h"
#include "driver/statement_loop.h"
#include "driver/text.h"

namespace {

// An option: its two spellings and what it does, either with the argument
// after it (which it then consumes; as the last argument it does nothing) or
// alone.
struct option_entry {
    const char* name;
    const char* short_name;
    void (*with_value)(const char* value);
    void (*alone)();
};

constexpr option_entry known_options[] = {
    {"-exec", "-e", run_string, nullptr},
    {"-file", "-f", run_file, nullptr},
    {"-version", "-v", nullptr, show_version},
};

// The option the argument spells (in any case), or null.
const option_entry* find_option(const char* argument) {
    std::string key = argument;
    to_lower_text(key);
    for (const option_entry& option : known_options)
        if (key == option.name || key == option.short_name) return &option;
    return nullptr;
}

}  // namespace

void process_options(int count, char** arguments) {
    for (int i = 0; i < count; ++i) {
        const option_entry* option = find_option(arguments[i]);
        if (!option) {
            set_error(31, "%s", arguments[i]);
            report_and_clear(0);
        } else if (option->alone) {
            option->alone();
        } else if (i + 1 < count) {
            option->with_value(arguments[++i]);
        }
    }
}
