// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for statements: a minimal C program that does for each line of the
// throughput benchmark's statement file what the calculator does, and nothing
// more. It reads the line with fgets, parses it by recursive descent while
// evaluating it in doubles, stores an assignment's value in its variable (a
// linear table searched with strcmp) and prints any other statement's value
// with printf(" %*.*g\n") at the calculator's start-up width and precision.
// Numbers are read with strtod.
//
// It knows only what that file uses: one statement a line ending in ';',
// numbers, names, + - * / ^, unary minus (binding tighter than ^, as in the
// calculator), brackets and the functions sqrt, sin, cos, exp and ln. Built
// twice, with the floating-point and machine options of each program, so that
// each program is compared with its own floor; on that file its output is the
// calculator's without the banner (bench/run checks it byte for byte).
//
//   statement_floor < STATEMENTS
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { LINE_BUFFER = 101, NAME_LENGTH = 21, VARIABLE_COUNT = 256 };

struct variable {
    char name[NAME_LENGTH + 1];
    double value;
};

static struct variable variables[VARIABLE_COUNT];
static int variable_count;
static const char* position;  // the next character of the line being parsed

static void fail(const char* what) {
    fprintf(stderr, "statement_floor: %s\n", what);
    exit(2);
}

static void skip_blanks(void) {
    while (*position == ' ' || *position == '\t') ++position;
}

static int starts_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static int in_name(char c) { return starts_name(c) || (c >= '0' && c <= '9'); }

// Copies the name at the position into `name`.
static void scan_name(char name[NAME_LENGTH + 1]) {
    int n = 0;
    while (in_name(*position)) {
        if (n == NAME_LENGTH) fail("name too long");
        name[n++] = *position++;
    }
    name[n] = '\0';
}

static struct variable* find_variable(const char* name) {
    for (int i = 0; i < variable_count; ++i)
        if (strcmp(variables[i].name, name) == 0) return &variables[i];
    return NULL;
}

// A variable mentioned for the first time is made with the value 0, as the
// calculator makes it.
static struct variable* variable_named(const char* name) {
    struct variable* v = find_variable(name);
    if (v) return v;
    if (variable_count == VARIABLE_COUNT) fail("too many variables");
    v = &variables[variable_count++];
    strcpy(v->name, name);
    v->value = 0.0;
    return v;
}

static double expression(void);

static double call_function(const char* name, double x) {
    if (strcmp(name, "sqrt") == 0) return sqrt(x);
    if (strcmp(name, "sin") == 0) return sin(x);
    if (strcmp(name, "cos") == 0) return cos(x);
    if (strcmp(name, "exp") == 0) return exp(x);
    if (strcmp(name, "ln") == 0) return log(x);
    fail("unknown function");
    return 0.0;
}

static void expect(char c) {
    skip_blanks();
    if (*position != c) fail("syntax error");
    ++position;
}

// primary: number | name | name '(' expression ')' | '(' expression ')'
static double primary(void) {
    skip_blanks();
    char c = *position;
    if (c == '(') {
        ++position;
        double value = expression();
        expect(')');
        return value;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
        char* end;
        double value = strtod(position, &end);
        position = end;
        return value;
    }
    if (!starts_name(c)) fail("syntax error");
    char name[NAME_LENGTH + 1];
    scan_name(name);
    skip_blanks();
    if (*position == '(') {
        ++position;
        double argument = expression();
        expect(')');
        return call_function(name, argument);
    }
    return variable_named(name)->value;
}

// unary: '-' unary | primary
static double unary(void) {
    skip_blanks();
    if (*position == '-') {
        ++position;
        return -unary();
    }
    return primary();
}

// power: unary ['^' power], grouping from the right
static double power(void) {
    double base = unary();
    skip_blanks();
    if (*position != '^') return base;
    ++position;
    return pow(base, power());
}

// term: power (('*' | '/') power)*
static double term(void) {
    double value = power();
    for (;;) {
        skip_blanks();
        if (*position == '*') {
            ++position;
            value *= power();
        } else if (*position == '/') {
            ++position;
            value /= power();
        } else {
            return value;
        }
    }
}

// expression: term (('+' | '-') term)*
static double expression(void) {
    double value = term();
    for (;;) {
        skip_blanks();
        if (*position == '+') {
            ++position;
            value += term();
        } else if (*position == '-') {
            ++position;
            value -= term();
        } else {
            return value;
        }
    }
}

// statement: [name '='] expression ';'
static void statement(const char* line) {
    position = line;
    skip_blanks();
    struct variable* target = NULL;
    if (starts_name(*position)) {
        const char* start = position;
        char name[NAME_LENGTH + 1];
        scan_name(name);
        skip_blanks();
        if (*position == '=') {
            ++position;
            target = variable_named(name);
        } else {
            position = start;
        }
    }
    double value = expression();
    expect(';');
    if (target)
        target->value = value;
    else
        printf(" %*.*g\n", -14, 14, value);
}

int main(void) {
    char line[LINE_BUFFER];
    while (fgets(line, sizeof line, stdin)) statement(line);
    return 0;
}
