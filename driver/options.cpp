// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line options, handled strictly in order: statement strings and
// files run as they come, and every option is handled, also after a
// statement has asked the program to end. The options of the start (usage,
// version line, quiet) are looked at once, before anything runs.
#include "driver/options.h"

#include <cstdio>
#include <string>

#include "commands/info.h"
#include "commands/version.h"
#include "driver/errors.h"
#include "driver/report.h"
#include "driver/statement_loop.h"
#include "driver/text.h"

namespace {

// What an option asks of the start.
enum class start_effect { none, usage, version, quiet };

// An option: its spellings (the second may be null) and what it does, either
// with the argument after it (which it then consumes; as the last argument it
// does nothing) or alone, or at the start.
struct option_entry {
    const char* name;
    const char* short_name;
    void (*with_value)(const char* value);
    void (*alone)();
    start_effect at_start;
};

constexpr option_entry known_options[] = {
    {"-exec", "-e", run_string, nullptr, start_effect::none},
    {"-file", "-f", run_file, nullptr, start_effect::none},
    {"-version", "-v", nullptr, show_version, start_effect::none},
    {"--help", "-h", nullptr, nullptr, start_effect::usage},
    {"--version", nullptr, nullptr, nullptr, start_effect::version},
    {"--quiet", "-q", nullptr, nullptr, start_effect::quiet},
};

// The option the argument spells (in any case), or null.
const option_entry* find_option(const char* argument) {
    std::string key = argument;
    to_lower_text(key);
    for (const option_entry& option : known_options)
        if (key == option.name || (option.short_name && key == option.short_name)) return &option;
    return nullptr;
}

constexpr const char* usage_text =
    "Usage: quentaro [option]...\n"
    "A console engineering calculator. Statements are read from the QUENTARO\n"
    "environment variable, then from the options in order, then from standard\n"
    "input until its end, exit or quit.\n"
    "\n"
    "  -e, -exec STATEMENTS  run the statements of the text\n"
    "  -f, -file FILE        run the statements of a file\n"
    "  -v, -version          show the version banner\n"
    "  -q, --quiet           start without the version banner\n"
    "  -h, --help            show this text and end\n"
    "      --version         show the name and version and end\n"
    "\n"
    "Environment: QUENTARO (statements run first), COMSPEC (the command\n"
    "interpreter of run command:, else /bin/sh), HOME (where the recall file\n"
    "~/.quentaro_recall is kept).\n"
    "Exit status: 0 when no error was reported, 1 when one was, 128 + n when\n"
    "signal n ended the program.\n"
    "The manual: man quentaro\n";

}  // namespace

start_options read_start_options(int count, char** arguments) {
    start_options start;
    for (int i = 0; i < count; ++i) {
        const option_entry* option = find_option(arguments[i]);
        if (!option) continue;
        if (option->with_value) {
            ++i;
        } else if (option->at_start == start_effect::quiet) {
            start.quiet = true;
        } else if (option->at_start == start_effect::usage) {
            start.request = start_request::usage;
            return start;
        } else if (option->at_start == start_effect::version) {
            start.request = start_request::version;
            return start;
        }
    }
    return start;
}

void show_usage() { std::fputs(usage_text, stdout); }

void show_version_line() { std::printf("quentaro %s\n", quentaro_version); }

void process_options(int count, char** arguments) {
    for (int i = 0; i < count; ++i) {
        const option_entry* option = find_option(arguments[i]);
        if (!option) {
            set_error(31, "%s", arguments[i]);
            report_and_clear(0);
        } else if (option->alone) {
            option->alone();
        } else if (option->with_value && i + 1 < count) {
            option->with_value(arguments[++i]);
        }
    }
}
