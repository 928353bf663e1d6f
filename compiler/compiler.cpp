// SPDX-License-Identifier: GPL-3.0-or-later
// The one-pass compiler. `compile_step` handles one character; names and
// numbers are scanned by `add_name_operand` and `scan_number`, which leave the
// position on their last character. Counters track brackets, special argument
// lists and the separators still expected, which catches wrong argument and
// subscript counts at compile time.
#include "compiler/compiler.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "compiler/array_declarations.h"
#include "compiler/name_tables.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "driver/text.h"
#include "numeric/method_parameters.h"
#include "store/alloc.h"

namespace {

// The compilation under way.
struct compilation {
    const char* text = nullptr;
    // Bytes below `code_length`, then the terminator the finished code gets.
    // Only the kind byte code[0] is read before anything is emitted, so only
    // it is cleared at the start; every other read stays below `code_length`
    // or stops at the terminator.
    unsigned char code[CODE_BUFFER_SIZE + 1] = {};
    int16_t code_length = 0;       // bytes in the code buffer
    int16_t text_position = 0;     // index of the character being compiled
    int16_t special_nesting = 0;   // 1 while a special function's argument list is open
    int16_t expected_values = 0;   // separators still expected; 0 at the end but in assignments
    int16_t bracket_depth = 0;
    int16_t special_depth = 0;   // brackets open inside the special argument list
    int16_t equals_count = 0;
    matrix* target = nullptr;
    std::unique_ptr<operand_cell> first;
    operand_cell* last = nullptr;
    int cell_count = 0;
    int16_t first_group_end = -1;  // code length when the first bracket closed to depth 0
    bool has_special_call = false;  // a special function's code was emitted

    // Back to the state above for a compilation of `statement`, member by
    // member: assigning a whole new record would clear and copy it as one
    // block, which costs more than the rest of a short statement's setup.
    // (The code buffer needs only its kind byte cleared.)
    void start(const char* statement) {
        text = statement;
        code[0] = 0;
        code_length = text_position = special_nesting = expected_values = 0;
        bracket_depth = special_depth = equals_count = 0;
        target = nullptr;
        first.reset();
        last = nullptr;
        cell_count = 0;
        first_group_end = -1;
        has_special_call = false;
    }
};

compilation current;

void emit_code_byte(unsigned char b) {
    if (current.code_length < CODE_BUFFER_SIZE) current.code[current.code_length++] = b;
}

unsigned char last_byte() { return current.code_length ? current.code[current.code_length - 1] : 0; }

void add_expected(int n) { current.expected_values = static_cast<int16_t>(current.expected_values + n); }

operand_cell* append_operand_cell() {
    auto cell = try_new<operand_cell>();
    if (!cell) {
        set_error(36);
        return nullptr;
    }
    operand_cell* added = cell.get();
    if (current.last)
        current.last->next = std::move(cell);
    else
        current.first = std::move(cell);
    current.last = added;
    ++current.cell_count;
    return added;
}

void add_variable_operand(const char* name) {
    operand_cell* cell = append_operand_cell();
    if (!cell) return;
    // Only names starting with '_' can be method parameters.
    matrix* m = name[0] == '_' ? find_method_parameter(name) : nullptr;
    if (!m) {
        var_node* node = find_variable(name);
        if (last_lookup_found) m = node->value.get();
    }
    if (!m) {
        auto copy = try_copy_text(name);
        if (!copy) {
            set_error(36);
            return;
        }
        m = create_variable(std::move(copy), 1, nullptr);
        cell->created = m != nullptr;
    }
    cell->value = m;
}

void add_constant_operand(double x) {
    operand_cell* cell = append_operand_cell();
    if (!cell) return;
    cell->constant = make_single_value(x);
    cell->value = cell->constant.get();
}

bool has_exponent(const char* text, int p) {
    return (text[p] == 'e' || text[p] == 'E') &&
           (is_digit(text[p + 1]) || ((text[p + 1] == '+' || text[p + 1] == '-') && is_digit(text[p + 2])));
}

// Compiles the number at the position: the decimal text-to-double conversion
// of its digits, point, fraction and exponent, then every digit and point that
// follows is used up as well (1.2.3 is 1.2), and an 'e' must start an exponent.
void scan_number() {
    static constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* text = current.text;
    int start = current.text_position;
    int p = start;
    long long mantissa = 0;  // the digits while there are at most 15 significant ones
    int significant = 0, fraction_digits = 0;
    auto take_digit = [&](char c) {
        if (significant <= 15) mantissa = mantissa * 10 + (c - '0');
        if (mantissa || significant) ++significant;
    };
    while (is_digit(text[p])) take_digit(text[p++]);
    if (text[p] == '.') {
        ++p;
        while (is_digit(text[p])) {
            take_digit(text[p++]);
            ++fraction_digits;
        }
    }
    double value;
    if (!has_exponent(text, p) && significant <= 15 && fraction_digits <= 22) {
        // An exact integer divided by an exact power of ten: IEEE division
        // rounds it correctly, giving the same double as the C library.
        value = static_cast<double>(mantissa);
        if (fraction_digits) value /= powers_of_ten[fraction_digits];  // a whole number needs no division
    } else {
        int end = p;
        if (has_exponent(text, end)) {
            end += 2;
            while (is_digit(text[end])) ++end;
        }
        char number[MAX_STATEMENT + 1];
        std::memcpy(number, text + start, end - start);
        number[end - start] = '\0';
        value = std::strtod(number, nullptr);
    }
    add_constant_operand(value);
    if (error_code) return;
    while (is_digit(text[p]) || text[p] == '.') ++p;
    if (text[p] == 'e' || text[p] == 'E') {
        if (!has_exponent(text, p)) {
            set_error(18);
            return;
        }
        p += 2;
        while (is_digit(text[p])) ++p;
    }
    current.text_position = static_cast<int16_t>(p - 1);
}

void add_name_operand() {
    const char* text = current.text;
    char name[MAX_NAME + 1];
    int scanned;
    scan_name(text + current.text_position, name, &scanned);
    if (error_code) return;
    int p = current.text_position + scanned;
    while (!ends_name(text[p])) ++p;  // the rest of a name longer than 21 characters
    while (is_white(text[p])) ++p;
    if (text[p] == '(' || text[p] == '[' || text[p] == '{') {
        if (const builtin_entry* function = find_builtin_function(name)) {
            auto code = static_cast<unsigned char>(function->value);
            if (is_special_function(code)) {
                if (current.special_nesting) {
                    set_error(50);
                    return;
                }
                current.special_nesting = 1;
                current.has_special_call = true;
            }
            add_expected(function_arguments(code) - 1);  // the separators the list brings
            emit_code_byte(code);
        } else {
            bool declared = last_byte() == ST_CREATE_ARRAY || last_byte() == ST_REDIMENSION;
            add_variable_operand(name);
            if (error_code) return;
            if (!declared) {
                emit_code_byte(TK_ELEMENT);
                add_expected(current.last->value->dim_count - 1);
            }
        }
    } else {
        if (const builtin_entry* constant = find_reserved_constant(name))
            add_constant_operand(constant->value);
        else
            add_variable_operand(name);
        if (error_code) return;
        emit_code_byte(TK_OPERAND);
    }
    current.text_position = static_cast<int16_t>(p - 1);
}

// Whether the code so far is one target: a lone operand in brackets or not,
// or for an element assignment one subscripted reference.
bool lone_target() {
    if (current.code[0] == TK_ELEMENT) return current.first_group_end == current.code_length;
    if (current.cell_count != 1) return false;
    for (int i = 0; i < current.code_length; ++i) {
        unsigned char b = current.code[i];
        if (b != TK_OPEN && b != TK_CLOSE && b != TK_OPERAND) return false;
    }
    return true;
}

matrix* assignment_target() {
    if (current.equals_count) {
        set_error(19);
        return nullptr;
    }
    current.equals_count = 1;
    if (!current.first) {
        set_error(41);
        return nullptr;
    }
    if (!current.first->value->name) {
        set_error(6);
        return nullptr;
    }
    // Anything more than the target on the left would leave its operands
    // without code: refused before anything is assigned.
    if (!lone_target()) {
        set_error(41);
        return nullptr;
    }
    return current.first->value;
}

void compile_close() {
    if (last_byte() == TK_COMMA) {
        set_error(39);
        return;
    }
    --current.bracket_depth;
    emit_code_byte(TK_CLOSE);
    if (current.special_nesting) {
        --current.special_depth;
        if (current.special_depth <= 0) {
            --current.special_nesting;
            current.code[current.code_length - 1] = TK_ARG_SEP;
        }
    }
    if (current.bracket_depth == 0 && current.first_group_end < 0) current.first_group_end = current.code_length;
    if (current.bracket_depth < 0) set_error(56);
}

void compile_comma() {
    if (last_byte() == TK_OPEN) {
        set_error(40);
        return;
    }
    unsigned char kind = current.code[0];
    if (current.special_nesting && current.special_depth == 1)
        emit_code_byte(TK_ARG_SEP);
    else if (kind != ST_ASSIGN || current.bracket_depth != 0)
        emit_code_byte(TK_COMMA);
    else
        emit_code_byte(TK_LIST_SEP);
    if (!((kind == ST_CREATE_ARRAY || kind == ST_REDIMENSION) && current.bracket_depth <= 1)) add_expected(-1);
}

void compile_equals() {
    if (current.bracket_depth != 0) {
        set_error(56);
        return;
    }
    if (current.expected_values != 0) {
        set_error(17, "assignment");
        return;
    }
    current.target = assignment_target();
    if (error_code) return;
    if (current.code[0] == TK_ELEMENT) {
        current.code[0] = ST_ELEMENT_ASSIGN;
        emit_code_byte(TK_VALUE_SEP);
    } else {
        current.code[0] = ST_ASSIGN;
        current.code_length = 1;
        add_expected(static_cast<int>(current.target->element_count - 1));
    }
}

// What a character of the text (never white space) starts, and for the
// operators that are a code byte of their own, that byte.
enum class starts : unsigned char { name, number, single_byte, open, close, comma, equals };
static_assert(starts::name < starts::single_byte && starts::number < starts::single_byte);

struct character_kind {
    starts what = starts::name;
    unsigned char byte = 0;
    // The step may end the code in a byte the adjacency rule refuses after an
    // operator: only operators, closing brackets and commas do (a name, a
    // number, an opening bracket or '=' ends it in a byte the rule allows).
    bool checks_adjacency = false;
};

constexpr std::array<character_kind, 256> character_kinds = [] {
    std::array<character_kind, 256> kinds{};
    for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.'})
        kinds[static_cast<unsigned char>(c)] = {starts::number, 0};
    kinds['*'] = {starts::single_byte, TK_TIMES, true};
    kinds['+'] = {starts::single_byte, TK_PLUS, true};
    kinds['-'] = {starts::single_byte, TK_MINUS, true};
    kinds['/'] = {starts::single_byte, TK_DIVIDE, true};
    kinds['^'] = {starts::single_byte, TK_POWER, true};
    kinds['"'] = {starts::single_byte, '"', true};  // copied through as its own code
    for (char c : {'(', '[', '{'}) kinds[static_cast<unsigned char>(c)] = {starts::open, TK_OPEN, false};
    for (char c : {')', ']', '}'}) kinds[static_cast<unsigned char>(c)] = {starts::close, TK_CLOSE, true};
    kinds[','] = {starts::comma, 0, true};
    kinds['='] = {starts::equals, 0, false};
    return kinds;
}();

// The kinds in the order of how often statements hold them, the most
// frequent tested first.
void compile_step(char c) {
    character_kind kind = character_kinds[static_cast<unsigned char>(c)];
    if (kind.what == starts::single_byte) {
        emit_code_byte(kind.byte);
    } else if (kind.what < starts::single_byte) {  // a name or a number
        if (kind.what == starts::name) {
            add_name_operand();
        } else {
            scan_number();
            if (!error_code) emit_code_byte(TK_OPERAND);
        }
    } else if (kind.what == starts::open) {
        ++current.bracket_depth;
        if (current.special_nesting) ++current.special_depth;
        emit_code_byte(TK_OPEN);
    } else if (kind.what == starts::close) {
        compile_close();
    } else if (kind.what == starts::equals) {
        compile_equals();
    } else {
        compile_comma();
    }
}

// The two byte classes of the adjacency rule: operator-class bytes, and the
// bytes that may not follow one (the operator-class bytes but TK_MINUS and
// TK_OPEN, and TK_CLOSE).
enum : unsigned char { OPERATOR_CLASS = 1, NOT_AFTER_OPERATOR = 2 };

constexpr std::array<unsigned char, 256> adjacency_classes = [] {
    std::array<unsigned char, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<unsigned char>(b);
        bool operator_class = is_operator_byte(byte);
        bool not_after = (operator_class && byte != TK_MINUS && byte != TK_OPEN) || byte == TK_CLOSE;
        classes[b] = static_cast<unsigned char>((operator_class ? OPERATOR_CLASS : 0) | (not_after ? NOT_AFTER_OPERATOR : 0));
    }
    return classes;
}();

// The bytes refused after an operator are these six, which only the steps
// marked `checks_adjacency` emit (no function code is among them).
constexpr bool refused_after_operators_are_the_checked_steps_bytes() {
    for (int b = 0; b < 256; ++b) {
        bool refused = adjacency_classes[b] & NOT_AFTER_OPERATOR;
        bool checked = b == TK_PLUS || b == TK_COMMA || b == TK_DIVIDE || b == TK_TIMES || b == TK_POWER ||
                       b == TK_CLOSE;
        if (refused != checked) return false;
    }
    return true;
}
static_assert(refused_after_operators_are_the_checked_steps_bytes());

// Error 1 when `last` may not follow `before`: `2*/3`, `(+3)` and `(2+)`.
void check_adjacent(unsigned char last, unsigned char before) {
    if ((adjacency_classes[last] & NOT_AFTER_OPERATOR) && (adjacency_classes[before] & OPERATOR_CLASS)) set_error(1);
}

// Whether the bytes after a special call's function code are TK_OPEN and its
// leading operands, each with its separator.
bool special_call_shape(const unsigned char* code, int operands) {
    if (code[0] != TK_OPEN) return false;
    for (int k = 0; k < operands; ++k)
        if (code[1 + 2 * k] != TK_OPERAND || code[2 + 2 * k] != TK_ARG_SEP) return false;
    return true;
}

void check_finished_code() {
    const unsigned char* code = current.code;
    // Only the name of a special function emits its code: without one there
    // is no call to check.
    for (int i = 0; current.has_special_call && i < current.code_length; ++i) {
        const special_call_facts* call = special_call(code[i]);
        if (!call) continue;
        if (!special_call_shape(code + i + 1, call->leading_operands)) {
            set_error(call->syntax_error);
            return;
        }
        i += 2 * call->leading_operands;
    }
    if (current.code_length && is_operator_byte(last_byte())) {
        // Name the last character the user typed before the ';'.
        const char* text = current.text;
        int end = 0;
        while (text[end] && text[end] != ';') ++end;
        while (end > 0 && is_white(text[end - 1])) --end;
        set_error(34, "[%c]", end > 0 ? text[end - 1] : ' ');
        return;
    }
    if (current.expected_values == 0) {
        if (current.bracket_depth != 0)
            set_error(56);
        else if ((code[0] == ST_CREATE_ARRAY || code[0] == ST_REDIMENSION) && current.code_length < 3)
            current.code_length = 0;
    } else if (code[0] != ST_ASSIGN) {
        set_error(23);
    }
}

}  // namespace

std::unique_ptr<compiled_statement> compile_statement(const char* text) {
    clear_error();  // a compilation starts with no error pending
    current.start(text);

    std::size_t length = std::strlen(text);
    if (length > MAX_STATEMENT) {
        set_error(38);
        return nullptr;
    }
    if (unsigned char kind = compile_array_declaration(text, &current.text_position)) emit_code_byte(kind);
    for (char c; !error_code && (c = text[current.text_position]) != '\0' && c != ';'; ++current.text_position) {
        if (is_white(c)) continue;
        compile_step(c);
        if (character_kinds[static_cast<unsigned char>(c)].checks_adjacency && !error_code && current.code_length >= 2)
            check_adjacent(current.code[current.code_length - 1], current.code[current.code_length - 2]);
    }
    if (!error_code) {
        current.code[current.code_length] = 0;
        check_finished_code();
    }
    std::unique_ptr<operand_cell> cells = std::move(current.first);
    current.last = nullptr;
    if (error_code) {
        discard_declared_array(current.code, cells.get());
        free_operand_list(std::move(cells));
        return nullptr;
    }
    if (!current.target && current.code_length == 0) {
        free_operand_list(std::move(cells));
        return nullptr;
    }
    auto statement = make_compiled_statement(current.code, current.code_length, current.target, std::move(cells));
    if (!statement) return nullptr;
    if (statement->code && statement->code[0] == ST_ELEMENT_ASSIGN) {
        for (int i = 0; i < current.code_length; ++i) {
            if (statement->code[i] == TK_VALUE_SEP) {
                statement->code[i] = 0;
                break;
            }
        }
    }
    return statement;
}

void reset_compiler() { current.start(nullptr); }
