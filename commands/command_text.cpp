// SPDX-License-Identifier: GPL-3.0-or-later
// Argument texts of the data-file and plot commands, and value texts.
#include "commands/command_text.h"

#include <charconv>

#include "driver/errors.h"
#include "driver/text.h"
#include "store/matrix.h"

// Turns a command's argument into a checked variable name and a file name, looks variables up and
// formats values; bad input ends in set_error, so callers test error_code before using a result.
std::string command_argument(const char* argument) {
    std::string text = argument;
    text = text.substr(0, text.find(';'));
    trim_blanks(text);
    return text;
}

bool split_at_keyword(const std::string& text, const char* keyword, std::string& before, std::string& after) {
    std::string key = " ";
    key += keyword;
    key += ' ';
    // The search runs on a lowered copy, so `keyword` must be lower-case, while the pieces are cut
    // from `text` and keep their case: "A FROM B.txt" matches at 1 and gives "A" and "B.txt".
    std::string lowered = text;
    to_lower_text(lowered);
    std::size_t at = lowered.find(key);
    if (at == std::string::npos) return false;
    before = text.substr(0, at);
    after = text.substr(at + key.size());
    trim_blanks(before);
    trim_blanks(after);
    return !before.empty() && !after.empty();
}

void scan_whole_name(const std::string& text, char name[MAX_NAME + 1]) {
    // On a bad character `name` is left unwritten.
    for (char c : text) {
        if (ends_name(c)) {
            set_error(57, "[%s]", text.c_str());
            return;
        }
    }
    scan_name(text.c_str(), name);
}

void scan_name_and_file(const char* argument, const char* keyword, const char* form, char name[MAX_NAME + 1],
                        std::string& file) {
    std::string name_text;
    if (!split_at_keyword(command_argument(argument), keyword, name_text, file)) {
        set_error(64, "%s", form);
        return;
    }
    scan_whole_name(name_text, name);
}

matrix* existing_variable(const char* name) {
    var_node* node = find_variable(name);
    // A non-null node alone does not count as found; the flag belongs to the lookup just made.
    if (!node || !last_lookup_found) {
        set_error(66, "[%s]", name);
        return nullptr;
    }
    return node->value.get();
}

char* value_text(char* out, double x) {
    // No terminating zero is written; callers append at the returned end.
    return std::to_chars(out, out + VALUE_TEXT_SIZE, x).ptr;
}
