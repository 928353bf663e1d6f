// SPDX-License-Identifier: GPL-3.0-or-later
// Column add. The command reads its data lines itself through `read_line`, so
// they reach the history file like any input; each line is compiled, must give
// a single value, and is added to the running sum (value + sum, the value's
// NaN winning over the sum's: arith/nan_order.h). A line whose compiled
// (lower-cased, trimmed) text starts with "endadd" ends the column.
#include "commands/column_add.h"

#include <cstring>

#include "arith/nan_order.h"
#include "compiler/compiler.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/input.h"
#include "driver/text.h"
#include "eval/machine.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/output.h"
#include "store/storage.h"

namespace {

// The current data line, cut at its ';', and the lower-cased, trimmed copy of
// the last one compiled, which tells the end of the column.
struct data_line {
    char text[MAX_STATEMENT + 1] = "";
    char key[MAX_STATEMENT + 1] = "";
};

matrix* column_target(const char* argument) {
    if (!argument) return nullptr;
    if (std::strchr(argument, '=')) {
        set_error(3);
        return nullptr;
    }
    auto statement = compile_statement(argument);
    if (error_code) return nullptr;
    if (!statement || !statement->operands) {
        set_error(8, "without a name");
        return nullptr;
    }
    const unsigned char* code = statement->code.get();
    if (code && std::strlen(reinterpret_cast<const char*>(code)) > 1) {
        int count = 0;
        for (const unsigned char* b = code; *b; ++b)
            if (*b != TK_OPEN && *b != TK_CLOSE) ++count;
        if (count != 1) {
            // The whole text after the colon, a ';' and what follows included.
            std::string shown = argument;
            trim_blanks(shown);
            set_error(8, "[%s]", shown.c_str());
            return nullptr;
        }
    }
    const matrix* named = statement->operands->value;
    var_node* node = named->name ? find_variable(named->name.get()) : nullptr;
    if (!node || !last_lookup_found) {
        set_error(6);
        return nullptr;
    }
    if (node->value->element_count > 1) {
        set_error(16, "for column add (elements must = 1)");
        return nullptr;
    }
    return node->value.get();
}

// Reads the next data line, skipping blank and comment lines.
void read_data_line(data_line& data) {
    line_record* line;
    do {
        // An error is reported with the line being read (a line read gets
        // this number), also when the reading itself fails.
        statement_first_line_number = line_counter;
        line = read_line();
    } while (line && line->kind != LINE_TEXT && !quit_requested && !input_exhausted);
    if (input_exhausted) set_error(20);
    data.text[0] = '\0';
    if (!line) return;
    std::size_t cut = line->text.find(';');
    std::string kept = line->text.substr(0, cut);
    std::size_t length = kept.size() < MAX_STATEMENT ? kept.size() : MAX_STATEMENT;
    std::memcpy(data.text, kept.data(), length);
    data.text[length] = '\0';
    if (std::strchr(data.text, '=')) set_error(3);
}

// Compiles the data line just read and keeps its key.
std::unique_ptr<compiled_statement> compile_data_line(data_line& data) {
    auto statement = compile_statement(data.text);
    if (error_code) return statement;
    std::memcpy(data.key, data.text, sizeof data.key);
    trim_blanks(to_lower_text(data.key));
    return statement;
}

}  // namespace

void column_add(const char* target_text) {
    double sum = 0.0;
    matrix* target = column_target(target_text);
    if (error_code) return;
    // The command line is done with: every data line starts its own text.
    free_line_list();
    std::unique_ptr<compiled_statement> line;
    data_line data;
    read_data_line(data);
    if (!error_code && !quit_requested) line = compile_data_line(data);
    while (!error_code && std::strncmp(data.key, "endadd", 6) != 0 && !quit_requested) {
        if (line) {
            operand_cell* cursor;
            matrix* value = evaluate_expression(line->code.get(), line->operands.get(), &cursor);
            if (!error_code && value->element_count > 1) set_error(16, "for column add (elements must = 1)");
            if (!error_code) sum = ordered_add(first_element(value), sum);
        }
        free_line_list();
        line.reset();
        free_temporaries();
        if (!error_code) {
            read_data_line(data);
            if (!error_code && !quit_requested) line = compile_data_line(data);
        }
    }
    if (!error_code) {
        if (target) {
            set_first_element(target, sum);
        } else {
            auto shown = make_single_value(0.0);
            if (shown) {
                shown->single_element = sum;
                print_matrix(shown.get());
            }
        }
    }
    line.reset();
    free_temporaries();
}
