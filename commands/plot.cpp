// SPDX-License-Identifier: GPL-3.0-or-later
// The plot commands. A plot is a table of rows "x y1 y2 ..." (NaN where there
// is no point, which gnuplot draws as a gap) with a title and a label of the x
// axis, turned into a gnuplot script: the table goes inline as a data block,
// and the texts from the user (the title: an expression or an array name) as
// single-quoted strings, where gnuplot expands nothing. The text gnuplot draws
// for the console is shown without the form feed it starts a page with and
// without the blanks at the ends of its lines; a picture replaces the plot
// file through a file_replacement.
#include "commands/plot.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/ioctl.h>
#include <unistd.h>

#include "commands/command_text.h"
#include "commands/file_replacement.h"
#include "arith/nan_order.h"
#include "commands/gnuplot.h"
#include "compiler/compiler.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/signals.h"
#include "driver/text.h"
#include "eval/machine.h"
#include "eval/special_calls.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/output.h"
#include "store/storage.h"

plot_format plot_destination = plot_format::console;
std::string plot_file_name;

namespace {

constexpr int CONSOLE_COLUMNS = 79;  // a text plot's size when standard output is no terminal
constexpr int CONSOLE_LINES = 24;
constexpr int SMALLEST_COLUMNS = 20;  // a terminal smaller than this gets the size above
constexpr int SMALLEST_LINES = 10;
constexpr const char* PLOT_FORM = "plot: VAR, FROM, TO, EXPR";

struct file_type {
    const char* extension;
    plot_format format;
    const char* terminal;  // gnuplot's
};
constexpr file_type file_types[] = {
    {".svg", plot_format::svg, "svg"},
    {".png", plot_format::png, "pngcairo"},
    {".pdf", plot_format::pdf, "pdfcairo"},
};

struct plot_table {
    std::string title;
    std::string x_label;
    int curves = 1;
    std::string rows;  // "x y1 y2 ...\n" each
    bool any_point = false;  // some row has a finite x and a finite y
};

void append_value(std::string& rows, double x) {
    if (!std::isfinite(x)) {
        rows += "NaN";
        return;
    }
    char text[VALUE_TEXT_SIZE];
    rows.append(text, value_text(text, x));
}

// The text plot's size: the terminal's columns but the last (where some
// terminals wrap) and all its lines; 79 x 24 when standard output is no
// terminal.
void console_size(int* columns, int* lines) {
    *columns = CONSOLE_COLUMNS;
    *lines = CONSOLE_LINES;
    winsize size;
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > SMALLEST_COLUMNS && size.ws_row >= SMALLEST_LINES) {
        *columns = size.ws_col - 1;
        *lines = size.ws_row;
    }
}

const char* terminal_of(plot_format format) {
    for (const file_type& type : file_types)
        if (type.format == format) return type.terminal;
    return "dumb";
}

std::string plot_script(const plot_table& table) {
    std::string script = "set terminal ";
    if (plot_destination == plot_format::console) {
        int columns, lines;
        console_size(&columns, &lines);
        script += "dumb size " + std::to_string(columns) + "," + std::to_string(lines) + " mono";
    } else {
        script += terminal_of(plot_destination);
    }
    script += " noenhanced\n";
    script += "set title " + gnuplot_quoted(table.title) + "\n";
    script += "set xlabel " + gnuplot_quoted(table.x_label) + "\n";
    script += "set autoscale xfix\n";
    // One curve needs no key; the keys of several go below the plot, where
    // no curve covers them.
    script += table.curves == 1 ? "unset key\n" : "set key below\n";
    script += "$data << EOD\n" + table.rows + "EOD\nplot ";
    for (int k = 1; k <= table.curves; ++k) {
        if (k > 1) script += ", ";
        script += "$data using 1:" + std::to_string(k + 1) + " with lines";
        script += table.curves == 1 ? " notitle" : " title 'column " + std::to_string(k + 1) + "'";
    }
    script += "\n";
    return script;
}

void show_text_plot(const std::string& drawn) {
    std::size_t p = !drawn.empty() && drawn[0] == '\f' ? 1 : 0;
    while (p < drawn.size()) {
        std::size_t eol = drawn.find('\n', p);
        if (eol == std::string::npos) eol = drawn.size();
        std::size_t end = eol;
        while (end > p && drawn[end - 1] == ' ') --end;
        out_text(drawn.data() + p, end - p);
        out_newline();
        p = eol + 1;
    }
}

// Draws the table where plots go; error 67 when it has no point to draw.
void show_plot(const plot_table& table) {
    if (!table.any_point) {
        set_error(67, "[%s]; no point has a finite value", table.title.c_str());
        return;
    }
    std::string drawn = run_gnuplot(plot_script(table));
    if (error_code) return;
    if (plot_destination == plot_format::console) {
        show_text_plot(drawn);
        return;
    }
    file_replacement picture(plot_file_name.c_str());
    picture.write(drawn.data(), drawn.size());
    picture.commit();
}

// The argument of plot: split at its commas outside brackets: false unless
// there are four parts, none of them empty.
bool split_plot_arguments(const std::string& text, std::string parts[4]) {
    int count = 0, depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ',';
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c != ',' || (depth > 0 && i < text.size())) continue;
        if (count == 4) return false;
        parts[count] = text.substr(start, i - start);
        trim_blanks(parts[count]);
        if (parts[count].empty()) return false;
        ++count;
        start = i + 1;
    }
    return count == 4;
}

// A part of plot: compiled as an expression (no assignment, something to
// evaluate).
std::unique_ptr<compiled_statement> compile_part(const std::string& part) {
    auto statement = compile_statement(part.c_str());
    if (error_code) return nullptr;
    if (!statement || !statement->code || statement->target) {
        set_error(65, "%s", PLOT_FORM);
        return nullptr;
    }
    return statement;
}

// VAR: one name, of a variable with one element.
matrix* plot_variable(const std::string& part) {
    auto statement = compile_part(part);
    if (error_code) return nullptr;
    int operands = 0, others = 0;
    for (const unsigned char* b = statement->code.get(); *b; ++b) {
        if (*b == TK_OPERAND)
            ++operands;
        else if (*b != TK_OPEN && *b != TK_CLOSE)
            ++others;
    }
    if (operands != 1 || others != 0) {
        set_error(65, "%s", PLOT_FORM);
        return nullptr;
    }
    matrix* named = statement->operands->value;
    var_node* node = named->name ? find_variable(named->name.get()) : nullptr;
    if (!node || !last_lookup_found || node->value.get() != named) {
        set_error(6);
        return nullptr;
    }
    if (named->element_count != 1) {
        set_error(49);
        return nullptr;
    }
    return named;
}

// FROM or TO: a single value.
double plot_limit(const std::string& part) {
    auto statement = compile_part(part);
    if (error_code) return 0.0;
    operand_cell* cursor;
    return evaluate_value(statement->code.get(), statement->operands.get(), &cursor, true);
}

// An error taken out of the slot, to be given back later.
struct held_error {
    int code = 0;
    char detail[ERROR_DETAIL_SIZE] = "";
    void take() {
        code = error_code;
        std::strcpy(detail, error_detail);
        clear_error();
    }
    void give_back() const {
        if (code) replace_error(code, "%s", detail);
    }
};

// Whether a failed point ends the sampling instead of leaving a gap: a
// shortage of memory, an interrupt (Ctrl-C stops the whole plot), or a signal
// that has arrived.
bool ends_sampling() { return error_code == 36 || error_code == ERROR_INTERRUPTED || pending_signal; }

// Samples EXPR at the plot points, VAR taking each x in turn.
void sample(plot_table& table, matrix* variable, double from, double to, const compiled_statement& expression,
            held_error& first_failure) {
    const double step = (to - from) / (PLOT_POINTS - 1);
    for (int k = 0; k < PLOT_POINTS; ++k) {
        double x = k == PLOT_POINTS - 1 ? to : ordered_add(from, k * step);
        double y = evaluate_at_point(variable, x, expression.code.get(), expression.operands.get());
        if (error_code) {
            if (ends_sampling()) return;
            if (!first_failure.code)
                first_failure.take();
            else
                clear_error();
            y = std::numeric_limits<double>::quiet_NaN();
        }
        append_value(table.rows, x);
        table.rows += ' ';
        append_value(table.rows, y);
        table.rows += '\n';
        table.any_point = table.any_point || (std::isfinite(x) && std::isfinite(y));
    }
}

// The argument of plot array: or plot file:, which must not be empty (error
// 65 naming the command's form).
std::string plot_argument(const char* argument, const char* form) {
    std::string text = command_argument(argument);
    if (text.empty()) set_error(65, "%s", form);
    return text;
}

}  // namespace

void plot_expression(const char* argument) {
    std::string parts[4];
    if (!split_plot_arguments(command_argument(argument), parts)) {
        set_error(65, "%s", PLOT_FORM);
        return;
    }
    matrix* variable = plot_variable(parts[0]);
    if (error_code) return;
    double from = plot_limit(parts[1]);
    if (error_code) return;
    double to = plot_limit(parts[2]);
    if (error_code) return;
    auto expression = compile_part(parts[3]);
    if (error_code) return;
    double remembered = first_element(variable);
    if (error_code) return;
    plot_table table;
    table.title = parts[3];
    table.x_label = parts[0];
    held_error first_failure;
    sample(table, variable, from, to, *expression, first_failure);
    // VAR gets its value back whatever happened; an error that ended the
    // sampling waits meanwhile.
    held_error ending;
    if (error_code) ending.take();
    set_first_element(variable, remembered);
    ending.give_back();
    free_temporaries();
    if (error_code) return;
    // Not a point could be evaluated: the first failure is the report.
    if (!table.any_point && first_failure.code) {
        first_failure.give_back();
        return;
    }
    show_plot(table);
}

void plot_array(const char* argument) {
    std::string text = plot_argument(argument, "plot array: NAME");
    if (error_code) return;
    char name[MAX_NAME + 1];
    scan_whole_name(text, name);
    if (error_code) return;
    const matrix* m = existing_variable(name);
    if (error_code) return;
    if (m->dim_count == 3) {
        set_error(67, "[%s]; it has 3 dimensions", name);
        return;
    }
    // One column: the values against their index; several: column 1 is x.
    const uint32_t columns = m->dim_count == 2 ? m->dims[1] : 1;
    plot_table table;
    table.title = name;
    table.x_label = columns > 1 ? "column 1" : "index";
    table.curves = columns > 1 ? static_cast<int>(columns - 1) : 1;
    uint32_t column = 0;
    bool x_finite = true;
    visit_elements(m, [&](const double* x, uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (columns == 1) {
                table.rows += std::to_string(first + i + 1);
                table.rows += ' ';
                append_value(table.rows, x[i]);
                table.rows += '\n';
                table.any_point = table.any_point || std::isfinite(x[i]);
                continue;
            }
            if (column == 0) x_finite = std::isfinite(x[i]);
            else table.any_point = table.any_point || (x_finite && std::isfinite(x[i]));
            append_value(table.rows, x[i]);
            if (++column == columns) {
                column = 0;
                table.rows += '\n';
            } else {
                table.rows += ' ';
            }
        }
        return true;
    });
    if (error_code) return;
    show_plot(table);
}

void set_plot_file(const char* argument) {
    std::string name = plot_argument(argument, "plot file: NAME");
    if (error_code) return;
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.rfind('/');
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? std::string()
                                : name.substr(dot);
    to_lower_text(extension);
    for (const file_type& type : file_types) {
        if (extension == type.extension) {
            plot_destination = type.format;
            plot_file_name = name;
            return;
        }
    }
    set_error(68, "[%s]; use .svg, .png or .pdf", name.c_str());
}

void plot_to_console() {
    plot_destination = plot_format::console;
    plot_file_name.clear();
}

void reset_plot() { plot_to_console(); }
