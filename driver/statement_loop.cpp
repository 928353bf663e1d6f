// SPDX-License-Identifier: GPL-3.0-or-later
// The statement loop, one for the console, statement files and strings: it
// joins lines into statements, hands the first line of each to the command
// recogniser, executes everything else and reports every error with the line
// of its statement.
#include "driver/statement_loop.h"

#include <cstring>
#include <new>
#include <sys/stat.h>
#include <string_view>

#include "commands/history.h"
#include "compiler/command_statements.h"
#include "compiler/compiler.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/report.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "store/assignment.h"
#include "store/output.h"

namespace {

enum class source { console, file, string };

void cut_at_semicolon(char* text) {
    if (char* semicolon = std::strchr(text, ';')) *semicolon = '\0';
}

// The text the command recogniser sees: without the ';' a string line gets
// from the reader, which is no part of any command's argument.
std::string_view command_text(const line_record& line) {
    std::string_view text = line.text;
    return line.from_string ? text.substr(0, text.size() - 1) : text;
}

// The end conditions of a loop: quit, or a file or string with no more lines
// or interrupted (the console ends only by quit, which the end of its input
// sets).
bool ended(source from) {
    return quit_requested || (from != source::console && (input_exhausted || sources_interrupted));
}

// Ctrl-C while a console line was awaited or typed: the statement being
// assembled is dropped. Nothing of it ran, so nothing is reported.
bool typing_interrupted(source from) {
    if (from != source::console || error_code != ERROR_INTERRUPTED) return false;
    clear_error();
    free_line_list();
    return true;
}

// One pass of the loop: a statement's first line, and the command on it or the
// rest of the statement and its execution. False when the loop is to end. An
// error is left pending for the report at the top of the loop.
bool loop_step(source from) {
    line_record* first;
    do {
        // The line about to be read, for an error of the read itself.
        statement_first_line_number = line_counter;
        first = read_line();
        if (first) statement_first_line_number = first->line_number;
    } while (first && first->kind == LINE_BLANK && !ended(from) && !error_code);
    if (typing_interrupted(from)) return true;
    int dispatched = 0;  // the code of a command that ran
    if (first && !error_code) {
        std::unique_ptr<command_record> command = recognize_command(command_text(*first));
        if (command) {
            dispatched = dispatch_command(command->code, command->has_argument ? command->argument.c_str() : nullptr);
            command.reset();
            free_line_list();
        } else if (!error_code) {
            if (std::strchr(statement_text, ';')) {
                cut_at_semicolon(statement_text);
                statement_complete = 1;
            }
        } else {
            // Recognising the line ran out of memory: the line is done with,
            // and the next one starts a statement of its own.
            free_line_list();
        }
    }
    if (dispatched != 0 && !ended(from)) return true;
    if (error_code) return true;
    if (ended(from)) return false;
    while (!statement_complete && !ended(from) && !error_code) read_line();
    if (typing_interrupted(from)) return true;
    if (!error_code) {
        cut_at_semicolon(statement_text);
        if (from != source::console && input_exhausted)
            set_error(28);
        else
            execute_statement();
    }
    free_line_list();
    return true;
}

// Ctrl-C stopped a statement. At the console, what was typed ahead goes with
// it. A file or string is left: its remaining statements, and those of the
// start-up's remaining sources, would build on what did not finish; the
// console reads on.
void interrupted(source from) {
    if (from == source::console)
        drop_typed_ahead();
    else
        sources_interrupted = 1;
}

void statement_loop(source from) {
    if (ended(from)) return;
    for (bool going_on = true; going_on;) {
        uint32_t line = from == source::string ? 0 : statement_first_line_number;
        report_and_clear(line);
        // Whatever a statement or a command showed is in the history file
        // before the next line is awaited; a history file that could not take
        // it is reported here, as the statement's error.
        flush_history();
        report_and_clear(line);
        if (from != source::console && sources_interrupted) break;
        // The one place where std::bad_alloc is caught. The line list and its
        // texts, command phrases and arguments, the history file's name and
        // column add's lines are standard strings and containers, which
        // allocate outside the fallible helpers of store/alloc.h: memory
        // running short in any of them is error 36 for the statement or
        // command under way, whose lines are dropped, and the loop goes on
        // with the next line.
        try {
            going_on = loop_step(from);
        } catch (const std::bad_alloc&) {
            set_error(36);
            free_line_list();
        }
        if (error_code == ERROR_INTERRUPTED) interrupted(from);
    }
}

}  // namespace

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
    // Close-on-exec: a `run command:` child has no business with the file.
    FILE* file = std::fopen(name, "re");
    if (!file) {
        input_file = nullptr;
        set_error(22, "%s", name);
        report_and_clear(0);
        input_file = stdin;
        return;
    }
    input_file = file;
    input_exhausted = 0;
    // A statement file that is the open transcript is read as it stood when
    // it was opened: everything read is appended to it, and reading on would
    // never reach its end.
    struct stat status;
    input_file_end = is_history_file(fileno(file)) && fstat(fileno(file), &status) == 0 ? status.st_size : -1;
    statement_loop(source::file);
    input_file_end = -1;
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

