// SPDX-License-Identifier: GPL-3.0-or-later
// Command recognition, in the order of the phrase table (the first phrase that
// matches decides), and dispatch through the action table to the commands
// subsystem, the value store and the operating system's command interpreter.
// The data-file and plot commands take the text after the colon up to a ';',
// trimmed (commands/command_text).
#include "compiler/command_statements.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/array_files.h"
#include "commands/column_add.h"
#include "commands/history.h"
#include "commands/info.h"
#include "commands/plot.h"
#include "compiler/name_tables.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/signals.h"
#include "driver/text.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/output.h"

extern char** environ;

namespace {

enum class match { whole, start };
enum class argument_kind { none, after_colon, after_colon_trimmed, after_phrase };

struct phrase {
    std::string_view text;
    match how;
    int16_t code;  // 0 for exit and quit
    argument_kind argument;
};

constexpr phrase phrases[] = {
    {"add:", match::whole, CMD_ADD, argument_kind::after_colon},
    {"add into:", match::start, CMD_ADD_INTO, argument_kind::after_colon},
    {"add_into:", match::start, CMD_ADD_INTO, argument_kind::after_colon},
    {"delete all arrays.", match::whole, CMD_DELETE_ALL, argument_kind::none},
    {"delete all variables.", match::whole, CMD_DELETE_ALL, argument_kind::none},
    {"delete_all_arrays.", match::whole, CMD_DELETE_ALL, argument_kind::none},
    {"delete_all_variables.", match::whole, CMD_DELETE_ALL, argument_kind::none},
    {"delete array:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"delete_array:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"delete variable:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"delete_variable:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"exit", match::whole, 0, argument_kind::none},
    {"quit", match::whole, 0, argument_kind::none},
    {"history name:", match::whole, CMD_HISTORY_NAME, argument_kind::none},
    {"history_name:", match::whole, CMD_HISTORY_NAME, argument_kind::none},
    {"close history file.", match::whole, CMD_CLOSE_HISTORY, argument_kind::none},
    {"close_history_file.", match::whole, CMD_CLOSE_HISTORY, argument_kind::none},
    {"open history file:", match::start, CMD_OPEN_HISTORY, argument_kind::after_colon},
    {"open_history_file:", match::start, CMD_OPEN_HISTORY, argument_kind::after_colon},
    {"print:", match::start, CMD_PRINT, argument_kind::after_colon},
    {"remove array:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"remove_array:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"remove variable:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"remove_variable:", match::start, CMD_DELETE, argument_kind::after_colon},
    {"run_command:", match::start, CMD_RUN_COMMAND, argument_kind::after_colon_trimmed},
    {"run command:", match::start, CMD_RUN_COMMAND, argument_kind::after_colon_trimmed},
    {"show array structure:", match::start, CMD_SHOW_STRUCTURE, argument_kind::after_colon},
    {"show variable structure:", match::start, CMD_SHOW_STRUCTURE, argument_kind::after_colon},
    {"show_array_structure:", match::start, CMD_SHOW_STRUCTURE, argument_kind::after_colon},
    {"show_variable_structure:", match::start, CMD_SHOW_STRUCTURE, argument_kind::after_colon},
    {"show array list.", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show variable list.", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show arrays.", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show variables.", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show_arrays:", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show_array_list:", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show_variables:", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show_variable_list:", match::whole, CMD_SHOW_LIST, argument_kind::none},
    {"show date.", match::whole, CMD_SHOW_DATE, argument_kind::none},
    {"show system date.", match::whole, CMD_SHOW_DATE, argument_kind::none},
    {"show_date.", match::whole, CMD_SHOW_DATE, argument_kind::none},
    {"show_system_date.", match::whole, CMD_SHOW_DATE, argument_kind::none},
    {"_date", match::whole, CMD_SHOW_DATE, argument_kind::none},
    {"show system time.", match::whole, CMD_SHOW_TIME, argument_kind::none},
    {"show time.", match::whole, CMD_SHOW_TIME, argument_kind::none},
    {"show_system_time.", match::whole, CMD_SHOW_TIME, argument_kind::none},
    {"show_time.", match::whole, CMD_SHOW_TIME, argument_kind::none},
    {"_time", match::whole, CMD_SHOW_TIME, argument_kind::none},
    {"show version.", match::whole, CMD_SHOW_VERSION, argument_kind::none},
    {"show_version.", match::whole, CMD_SHOW_VERSION, argument_kind::none},
    {"_version", match::whole, CMD_SHOW_VERSION, argument_kind::none},
    {"read array:", match::start, CMD_READ_ARRAY, argument_kind::after_colon},
    {"read_array:", match::start, CMD_READ_ARRAY, argument_kind::after_colon},
    {"read variable:", match::start, CMD_READ_ARRAY, argument_kind::after_colon},
    {"read_variable:", match::start, CMD_READ_ARRAY, argument_kind::after_colon},
    {"write array:", match::start, CMD_WRITE_ARRAY, argument_kind::after_colon},
    {"write_array:", match::start, CMD_WRITE_ARRAY, argument_kind::after_colon},
    {"write variable:", match::start, CMD_WRITE_ARRAY, argument_kind::after_colon},
    {"write_variable:", match::start, CMD_WRITE_ARRAY, argument_kind::after_colon},
    {"plot:", match::start, CMD_PLOT, argument_kind::after_colon},
    {"plot array:", match::start, CMD_PLOT_ARRAY, argument_kind::after_colon},
    {"plot_array:", match::start, CMD_PLOT_ARRAY, argument_kind::after_colon},
    {"plot file:", match::start, CMD_PLOT_FILE, argument_kind::after_colon},
    {"plot_file:", match::start, CMD_PLOT_FILE, argument_kind::after_colon},
    {"plot to console.", match::whole, CMD_PLOT_TO_CONSOLE, argument_kind::none},
    {"plot_to_console.", match::whole, CMD_PLOT_TO_CONSOLE, argument_kind::none},
    {"_outnum_type", match::start, CMD_OUTNUM_TYPE, argument_kind::after_phrase},
    {"_scale", match::start, CMD_SCALE, argument_kind::after_phrase},
};

// The key a line is compared with is the line cut at its first ';', trimmed
// and lower-cased. A phrase is lower-case, holds no ';' and neither starts nor
// ends with white space, so the key begins with a phrase exactly when the
// line's characters from its first non-blank one do, lower-cased: the key is
// never made for a line that is no command.
constexpr bool phrases_compare_with_the_line() {
    for (const phrase& p : phrases) {
        if (p.text.empty() || is_white(p.text.front()) || is_white(p.text.back())) return false;
        for (char c : p.text)
            if (c == ';' || to_lower_char(c) != c) return false;
    }
    return true;
}
static_assert(phrases_compare_with_the_line());

constexpr std::size_t PHRASE_COUNT = std::size(phrases);
constexpr int16_t NO_PHRASE = -1;

// The phrases by first letter, in table order: the first phrase with each
// letter, and after each phrase the next one with its letter.
struct phrase_chains {
    std::array<int16_t, 256> first{};
    std::array<int16_t, PHRASE_COUNT> next{};
};

constexpr phrase_chains chains = [] {
    phrase_chains c;
    c.first.fill(NO_PHRASE);
    c.next.fill(NO_PHRASE);
    for (int i = static_cast<int>(PHRASE_COUNT) - 1; i >= 0; --i) {
        auto initial = static_cast<unsigned char>(phrases[i].text[0]);
        c.next[i] = c.first[initial];
        c.first[initial] = static_cast<int16_t>(i);
    }
    return c;
}();

// Whether the key (the line from `start`) matches the phrase.
bool matches(std::string_view line, std::size_t start, const phrase& p) {
    std::size_t n = p.text.size();
    if (line.size() - start < n) return false;
    for (std::size_t k = 1; k < n; ++k)  // the first letter is the chain's
        if (to_lower_char(line[start + k]) != p.text[k]) return false;
    if (p.how == match::start) return true;
    for (std::size_t k = start + n; k < line.size() && line[k] != ';'; ++k)
        if (!is_white(static_cast<unsigned char>(line[k]))) return false;
    return true;
}

// The first phrase the line matches, or null.
const phrase* matching_phrase(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && is_white(static_cast<unsigned char>(line[start]))) ++start;
    if (start == line.size()) return nullptr;
    auto initial = static_cast<unsigned char>(to_lower_char(line[start]));
    for (int16_t i = chains.first[initial]; i != NO_PHRASE; i = chains.next[i])
        if (matches(line, start, phrases[i])) return &phrases[i];
    return nullptr;
}

// What each command does with its argument: the text the phrase table takes
// for it (empty for the commands that take none).
struct command_action {
    int16_t code;
    void (*run)(const char* argument);
};

constexpr command_action actions[] = {
    {CMD_ADD, [](const char*) { column_add(nullptr); }},
    {CMD_ADD_INTO, column_add},
    {CMD_DELETE_ALL, [](const char*) { delete_all_variables(); }},
    {CMD_CLOSE_HISTORY, [](const char*) { close_history(); }},
    {CMD_DELETE, delete_named_variable},
    {CMD_OPEN_HISTORY, open_history},
    {CMD_PRINT, print_command},
    {CMD_RUN_COMMAND, run_command},
    {CMD_OUTNUM_TYPE, set_outnum_type},
    {CMD_SCALE, set_scale},
    {CMD_SHOW_DATE, [](const char*) { show_date(); }},
    {CMD_HISTORY_NAME, [](const char*) { show_history_name(); }},
    {CMD_SHOW_STRUCTURE, show_structure},
    {CMD_SHOW_TIME, [](const char*) { show_time(); }},
    {CMD_SHOW_LIST, [](const char*) { show_list(); }},
    {CMD_SHOW_VERSION, [](const char*) { show_version(); }},
    {CMD_READ_ARRAY, read_array},
    {CMD_WRITE_ARRAY, write_array},
    {CMD_PLOT, plot_expression},
    {CMD_PLOT_ARRAY, plot_array},
    {CMD_PLOT_FILE, set_plot_file},
    {CMD_PLOT_TO_CONSOLE, [](const char*) { plot_to_console(); }},
};

constexpr bool every_phrase_has_an_action() {
    for (const phrase& p : phrases) {
        bool found = p.code == 0;  // exit and quit have none
        for (const command_action& a : actions) found = found || a.code == p.code;
        if (!found) return false;
    }
    return true;
}
static_assert(every_phrase_has_an_action());

// The command codes and the declaration kinds in the order of their numbers.
constexpr int statement_kinds[] = {
    CMD_ADD, CMD_ADD_INTO, CMD_DELETE_ALL, CMD_CLOSE_HISTORY, ST_CREATE_ARRAY, CMD_DELETE,
    CMD_OPEN_HISTORY, CMD_PRINT, ST_REDIMENSION, CMD_RUN_COMMAND, CMD_OUTNUM_TYPE, CMD_SCALE,
    CMD_SHOW_DATE, CMD_HISTORY_NAME, CMD_SHOW_STRUCTURE, CMD_SHOW_TIME, CMD_SHOW_LIST, CMD_SHOW_VERSION,
    CMD_READ_ARRAY, CMD_WRITE_ARRAY, CMD_PLOT, CMD_PLOT_ARRAY, CMD_PLOT_FILE, CMD_PLOT_TO_CONSOLE,
};

constexpr bool one_numbering_from_14() {
    for (std::size_t i = 0; i < std::size(statement_kinds); ++i)
        if (statement_kinds[i] != 14 + static_cast<int>(i)) return false;
    return statement_kinds[31 - 14] == CMD_SHOW_VERSION;
}
static_assert(one_numbering_from_14());

// A name from the start of an argument text, for the commands that take one.
struct scanned_name {
    char text[MAX_NAME + 1];
};

}  // namespace

std::unique_ptr<command_record> recognize_command(std::string_view line) {
    const phrase* p = matching_phrase(line);
    if (!p) return nullptr;
    if (p->code == 0) {
        quit_requested = 1;
        return nullptr;
    }
    auto record = try_new<command_record>();
    if (!record) {
        set_error(36);
        return nullptr;
    }
    record->code = p->code;
    switch (p->argument) {
    case argument_kind::none:
        break;
    case argument_kind::after_colon:
    case argument_kind::after_colon_trimmed: {
        std::size_t colon = line.find(':');
        record->has_argument = true;
        record->argument = colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
        if (p->argument == argument_kind::after_colon_trimmed) trim_blanks(record->argument);
        break;
    }
    case argument_kind::after_phrase: {
        std::string key(line.substr(0, line.find(';')));
        trim_blanks(key);
        to_lower_text(key);
        record->has_argument = true;
        record->argument = key.substr(p->text.size());
        break;
    }
    }
    return record;
}

int dispatch_command(int code, const char* argument) {
    for (const command_action& action : actions) {
        if (action.code != code) continue;
        action.run(argument ? argument : "");
        return code;
    }
    return 0;
}

void delete_named_variable(const char* argument) {
    scanned_name name;
    // Blanks before the name do not count toward its 21 characters.
    while (is_white(static_cast<unsigned char>(*argument))) ++argument;
    scan_name(argument, name.text);
    if (error_code) return;
    delete_variable(name.text);
}

namespace {

// How a child starts: its standard input is empty (/dev/null) unless the
// calculator's own is a terminal, since statements piped or redirected into
// the calculator are not the child's to read; the signals the calculator
// handles or ignores for itself are at their default action.
struct child_start {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    child_start() {
        posix_spawn_file_actions_init(&files);
        if (!isatty(STDIN_FILENO)) posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        child_signal_defaults(&defaults);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    ~child_start() {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    child_start(const child_start&) = delete;
    child_start& operator=(const child_start&) = delete;
};

}  // namespace

void run_command(const char* command_line) {
    // The calculator's own output comes first, also on a pipe.
    flush_output();
    const char* interpreter = std::getenv("COMSPEC");
    if (!interpreter || !*interpreter) interpreter = "/bin/sh";
    char option[] = "-c";
    char* arguments[] = {const_cast<char*>(interpreter), option, const_cast<char*>(command_line), nullptr};
    child_start start;
    signals_left_to_child keys_for_child;
    pid_t child;
    if (posix_spawnp(&child, interpreter, &start.files, &start.attributes, arguments, environ) != 0) return;
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) check_for_signal();
}
