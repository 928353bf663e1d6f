// The line reader, the statement loop that serves the console, statement files
// and strings alike, statement execution, the options and the finish.
#include "driver/input.h"

#include <cstring>
#include <new>

#include "commands/history.h"
#include "commands/info.h"
#include "compiler/command_statements.h"
#include "compiler/compiler.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/line_editor.h"
#include "driver/report.h"
#include "driver/signals.h"
#include "driver/text.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "numeric/method_parameters.h"
#include "store/assignment.h"
#include "store/matrix.h"
#include "store/output.h"

std::vector<line_record> line_list;
char statement_text[MAX_STATEMENT + 1] = "";
FILE* input_file = stdin;
std::string input_file_name;
const char* input_string = nullptr;
uint32_t line_counter = 1;
uint32_t statement_first_line_number = 0;
int16_t quit_requested = 0;
int16_t input_exhausted = 0;
int16_t statement_complete = 0;

namespace {

enum class source { console, file, string };

// Appends a LINE_TEXT line to the statement's text, or sets error 38 when the
// text would grow beyond 100 characters.
void append_statement_text(const line_record& line) {
    std::size_t have = std::strlen(statement_text);
    std::size_t add = line.text.size();
    if (have + add > MAX_STATEMENT && line.from_string && line.text.size() > MAX_STATEMENT + 1) {
        // A string whose rest runs on beyond one line's length: only its first
        // statement counts, since all after the first ';' is dropped anyway.
        add = line.text.find(';') + 1;
    }
    if (have + add > MAX_STATEMENT) {
        set_error(38);
        return;
    }
    std::memcpy(statement_text + have, line.text.data(), add);
    statement_text[have + add] = '\0';
}

// Reads one line into `text`: at most 100 characters from a file or the
// console, or the rest of the string with a ';' appended. False at the end.
bool next_line_text(std::string& text, bool* from_string) {
    *from_string = false;
    if (input_file) {
        char buffer[MAX_LINE + 1];
        // A console at a terminal is typed with the line editor, in the same pieces.
        bool edited = input_file == stdin && console_line_editing();
        if (edited ? !read_edited_piece(text) : !fgets_unlocked(buffer, sizeof buffer, input_file)) {
            check_for_signal();  // a signal interrupts the read: not the end of the input
            if (input_file == stdin)
                quit_requested = 1;
            else
                input_exhausted = 1;
            return false;
        }
        if (!edited) text.assign(buffer);
        return true;
    }
    if (!input_string) {
        input_exhausted = 1;
        return false;
    }
    text.assign(input_string);
    text.push_back(';');
    *from_string = true;
    const char* semicolon = std::strchr(input_string, ';');
    input_string = semicolon ? semicolon + 1 : nullptr;
    return true;
}

void cut_at_semicolon(char* text) {
    if (char* semicolon = std::strchr(text, ';')) *semicolon = '\0';
}

// The text the command recogniser sees: without the ';' a string line gets
// from the reader, which is no part of any command's argument.
std::string command_text(const line_record& line) {
    if (!line.from_string) return line.text;
    return line.text.substr(0, line.text.size() - 1);
}

// Runs one step of the loop. Memory running short inside a standard string or
// container on the way (std::bad_alloc) becomes error 36 for the statement
// being processed, so that the loop goes on with the next one.
template <class Step>
auto out_of_memory_as_error(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        set_error(36);
        return decltype(step())();
    }
}

void statement_loop(source from) {
    int dispatched = 0;
    auto report = [&]() { report_and_clear(from == source::string ? 0 : statement_first_line_number); };
    auto ended = [&]() { return quit_requested || (from != source::console && input_exhausted); };
    if (quit_requested) return;
    for (;;) {
        if (error_code) report();
        // Whatever a statement or a command showed is in the history file
        // before the next line is awaited.
        if (history_file) std::fflush(history_file);
        line_record* first;
        do {
            first = read_line();
            if (first) statement_first_line_number = first->line_number;
        } while (first && first->kind == LINE_BLANK && !ended() && !error_code);
        if (first && !error_code) {
            std::unique_ptr<command_record> command =
                out_of_memory_as_error([&] { return recognize_command(command_text(*first)); });
            if (command) {
                dispatched = out_of_memory_as_error([&] {
                    return dispatch_command(command->code, command->has_argument ? command->argument.c_str() : nullptr);
                });
                command.reset();
                free_line_list();
            } else if (!error_code) {
                dispatched = 0;
                if (std::strchr(statement_text, ';')) {
                    cut_at_semicolon(statement_text);
                    statement_complete = 1;
                }
            } else {
                // Recognising the line ran out of memory: the line is done
                // with, and the next one starts a statement of its own.
                dispatched = 0;
                free_line_list();
            }
        }
        if (dispatched != 0 && !ended()) continue;
        if (error_code) continue;
        if (ended()) break;
        while (!statement_complete && !ended() && !error_code) read_line();
        if (!error_code) {
            cut_at_semicolon(statement_text);
            if (from != source::console && input_exhausted)
                set_error(28);
            else
                out_of_memory_as_error(execute_statement);
        }
        if (error_code) report();
        free_line_list();
    }
}

}  // namespace

line_record* read_line() {
    check_for_signal();
    statement_complete = 0;
    std::string text;
    bool from_string;
    try {
        if (!next_line_text(text, &from_string)) return nullptr;
        if (line_list.empty()) statement_text[0] = '\0';
        line_list.emplace_back();
    } catch (const std::bad_alloc&) {
        set_error(36);
        return nullptr;
    }
    line_record& line = line_list.back();
    line.text = std::move(text);
    line.from_string = from_string;
    line.line_number = line_counter++;
    if (history_file) std::fputs(line.text.c_str(), history_file);
    if (line.text.find(';') != std::string::npos) statement_complete = 1;
    const char* c = line.text.c_str();
    while (is_white(static_cast<unsigned char>(*c))) ++c;
    if (*c == '\0' || *c == ';') {
        line.kind = LINE_BLANK;
    } else {
        line.kind = LINE_TEXT;
        append_statement_text(line);
    }
    return &line;
}

void free_line_list() { line_list.clear(); }

void execute_statement() {
    auto statement = compile_statement(statement_text);
    if (!error_code && statement) {
        const unsigned char* code = statement->code.get();
        if (statement->target && code && code[0] == ST_ELEMENT_ASSIGN) {
            assign_element(*statement);
        } else if (statement->target) {
            assign_list(*statement);
        } else if (code) {
            operand_cell* cursor;
            matrix* value = evaluate_expression(code, statement->operands.get(), &cursor);
            if (!error_code && code[0] != ST_CREATE_ARRAY && code[0] != ST_REDIMENSION) print_matrix(value);
        }
    }
    statement.reset();
    free_temporaries();
}

void run_string(const char* text) {
    input_file = nullptr;
    input_string = text;
    if (input_string && *input_string && !input_exhausted && !quit_requested) statement_loop(source::string);
    report_and_clear(0);
    free_line_list();
    statement_complete = 0;
    line_counter = 1;
    input_exhausted = 0;
    input_file = stdin;
    input_string = nullptr;
}

void run_file(const char* name) {
    input_file_name = name;
    FILE* file = std::fopen(name, "r");
    if (!file) {
        input_file = nullptr;
        set_error(22, "%s", name);
        report_and_clear(0);
        input_file = stdin;
        return;
    }
    input_file = file;
    input_exhausted = 0;
    statement_loop(source::file);
    report_and_clear(line_counter);
    free_line_list();
    line_counter = 1;
    std::fclose(file);
    input_file = stdin;
    input_exhausted = 0;
    statement_complete = 0;
}

void run_console() {
    input_file = stdin;
    statement_loop(source::console);
}

void process_options(int count, char** arguments) {
    for (int i = 0; i < count; ++i) {
        std::string option = arguments[i];
        to_lower_text(option);
        if (option == "-exec" || option == "-e") {
            if (i + 1 < count) run_string(arguments[++i]);
        } else if (option == "-file" || option == "-f") {
            if (i + 1 < count) run_file(arguments[++i]);
        } else if (option == "-version" || option == "-v") {
            show_version();
        } else {
            set_error(31, "%s", arguments[i]);
            report_and_clear(0);
        }
    }
}

void finish_program(uint32_t line_number) {
    report_and_clear(line_number);
    close_history();
    free_method_parameters();
    free_line_list();
    delete_all_variables();
    free_temporaries();
}
