// SPDX-License-Identifier: GPL-3.0-or-later
// The root finders. Arguments 2 and 3 are values evaluated once; the expression
// is evaluated at each test value with the variable's element 0 set to it.
// A zero divisor or a negative value under Muller's root gives what IEEE
// arithmetic gives; such an iteration never converges and ends in error 33.
// Sums and products of two values that may both be NaNs keep the written
// order (arith/nan_order.h), so that the traces agree in both programs.
#include "numeric/roots.h"

#include <cmath>
#include <cstdio>

#include "arith/nan_order.h"
#include "compiler/token_bytes.h"
#include "driver/errors.h"
#include "eval/stacks.h"
#include "eval/special_calls.h"
#include "numeric/method_parameters.h"
#include "store/matrix.h"
#include "store/output.h"
#include "store/storage.h"

namespace {

// One call of a root finder: its variable, the expression, the parameters and
// the iteration count.
struct root_frame {
    matrix* variable;
    const unsigned char* f = nullptr;  // code of the expression
    operand_cell* f_first = nullptr;   // its first operand cell
    operand_cell* after_f = nullptr;   // the cell after its operands
    double remembered = 0.0;           // the variable's value before the call
    double tol = method_value(tolerance);
    double limit = method_value(max_iterations);
    bool tracing = method_value(out_iterations) != 0.0;
    double count = 1.0;
};

// f(x): the first element of the expression's value with the variable at x.
double evaluate_f(root_frame& frame, double x) {
    set_first_element(frame.variable, x);
    if (error_code) return 0.0;
    return evaluate_value(frame.f, frame.f_first, &frame.after_f, false);
}

void trace_iteration(const root_frame& frame, double x, double fx) {
    if (!frame.tracing) return;
    const char* name = frame.variable->name ? frame.variable->name.get() : "(null)";
    out_format("%2.0f  %s = ", frame.count, name);
    out_number(x);
    out_format("  F(%s) = ", name);
    out_number(fx);
    out_char('\n');
}

// Evaluates the value arguments in order and leaves the frame at the expression.
bool begin(root_frame& frame, const unsigned char* arguments, operand_cell* first, double* values, int count) {
    const unsigned char* position = arguments;
    operand_cell* cursor = first;
    for (int i = 0; i < count && !error_code; ++i) evaluate_argument(&values[i], &position, &cursor);
    if (error_code) return false;
    frame.f = position;
    frame.f_first = cursor;
    frame.remembered = first_element(frame.variable);
    return !error_code;
}

bool bracket_holds(double fa, double fb) {
    if (error_code) return false;
    if (fa * fb >= 0) {
        set_error(24);
        return false;
    }
    return true;
}

// Ends a call: the trace's closing line, the variable's old value, the result
// or error 33.
matrix* finish(root_frame& frame, bool converged, double x) {
    if (frame.tracing) out_newline();
    if (error_code) return nullptr;
    set_first_element(frame.variable, frame.remembered);
    if (!converged) {
        set_error(33);
        return nullptr;
    }
    matrix* result = register_temporary(make_single_value(0.0));
    if (!result) return nullptr;
    set_first_element(result, x);
    return error_code ? nullptr : result;
}

bool iterating(const root_frame& frame) { return frame.count <= frame.limit && !error_code; }

// The Illinois rule halves the value of the end that stays; plain linear
// interpolation does not.
matrix* interpolate(matrix* variable, const unsigned char* arguments, operand_cell* first, bool illinois) {
    root_frame frame{variable};
    double ends[2];
    if (!begin(frame, arguments, first, ends, 2)) return nullptr;
    double a = ends[0], b = ends[1];
    double fa = evaluate_f(frame, a);
    double fb = error_code ? 0.0 : evaluate_f(frame, b);
    double fp = fa;  // the previous new value
    if (bracket_holds(fa, fb)) {
        while (iterating(frame)) {
            double c = b - ordered_multiply(b - a, fb) / (fb - fa);
            double fc = evaluate_f(frame, c);
            if (error_code) break;
            double w = std::fabs(a - b) / 2;
            trace_iteration(frame, c, fc);
            if (w <= 10 * frame.tol || std::fabs(fc) <= frame.tol) return finish(frame, true, c);
            if (fc * fa < 0) {
                b = c;
                fb = fc;
                if (illinois && fc * fp > 0) fa = fa / 2;
            } else {
                a = c;
                fa = fc;
                if (illinois && fc * fp > 0) fb = fb / 2;
            }
            fp = fc;
            frame.count = frame.count + 1;
        }
    }
    return finish(frame, false, 0.0);
}

}  // namespace

matrix* root_inthalf(matrix* variable, const unsigned char* arguments, operand_cell* first) {
    root_frame frame{variable};
    double ends[2];
    if (!begin(frame, arguments, first, ends, 2)) return nullptr;
    double a = ends[0], b = ends[1];
    double fa = evaluate_f(frame, a);
    double fb = error_code ? 0.0 : evaluate_f(frame, b);
    if (bracket_holds(fa, fb)) {
        while (iterating(frame)) {
            double m = ordered_add(a, b) / 2;
            double fm = evaluate_f(frame, m);
            if (error_code) break;
            trace_iteration(frame, m, fm);
            if (std::fabs(fm) <= frame.tol) return finish(frame, true, m);
            if (fm * fa > 0) {
                a = m;
                fa = fm;
            } else {
                b = m;
            }
            frame.count = frame.count + 1;
        }
    }
    return finish(frame, false, 0.0);
}

matrix* root_linint(matrix* variable, const unsigned char* arguments, operand_cell* first) {
    return interpolate(variable, arguments, first, false);
}

matrix* root_secant(matrix* variable, const unsigned char* arguments, operand_cell* first) {
    return interpolate(variable, arguments, first, true);
}

matrix* root_muller(matrix* variable, const unsigned char* arguments, operand_cell* first) {
    root_frame frame{variable};
    double start[2];
    if (!begin(frame, arguments, first, start, 2)) return nullptr;
    double guess = start[0], step = start[1];
    double x0 = guess - step, x1 = guess, x2 = ordered_add(guess, step);
    double f0 = evaluate_f(frame, x0);
    double f1 = error_code ? 0.0 : evaluate_f(frame, x1);
    double f2 = error_code ? 0.0 : evaluate_f(frame, x2);
    while (iterating(frame)) {
        // The parabola through the three points, expanded around x1; the root
        // taken is the one nearer to x1.
        double h1 = x1 - x0;
        double h2 = x2 - x1;
        double q = h1 / h2;
        double a = ordered_add(ordered_multiply(q, f2) - ordered_multiply(1 + q, f1), f0) /
                   ordered_multiply(ordered_add(h1, h2), h1);
        double b = ((f2 - f1) - ordered_multiply(ordered_multiply(a, h2), h2)) / h2;
        double s = std::sqrt(b * b - ordered_multiply(4 * a, f1));
        if (b < 0) s = -s;
        double dx = -2 * f1 / ordered_add(b, s);
        double xn = ordered_add(x1, dx);
        double fn = evaluate_f(frame, xn);
        if (error_code) break;
        trace_iteration(frame, xn, fn);
        if (std::fabs(dx) <= 10 * frame.tol || std::fabs(fn) <= frame.tol) return finish(frame, true, xn);
        // Keep three points ordered around the new one.
        if (dx >= 0 && dx > h2) {
            x0 = x1, f0 = f1, x1 = x2, f1 = f2, x2 = xn, f2 = fn;
        } else if (dx >= 0) {
            x0 = x1, f0 = f1, x1 = xn, f1 = fn;
        } else if (dx < 0 && std::fabs(dx) <= h1) {
            x2 = x1, f2 = f1, x1 = xn, f1 = fn;
        } else if (dx < 0) {
            x2 = x1, f2 = f1, x1 = x0, f1 = f0, x0 = xn, f0 = fn;
        }
        frame.count = frame.count + 1;
    }
    return finish(frame, false, 0.0);
}

matrix* root_newton(matrix* variable, const unsigned char* arguments, operand_cell* first) {
    root_frame frame{variable};
    double start[1];
    if (!begin(frame, arguments, first, start, 1)) return nullptr;
    double x = start[0];
    double fx = evaluate_f(frame, x);
    // The derivative expression follows the expression's separator and its
    // operands follow the expression's.
    const unsigned char* derivative = frame.f;
    while (*derivative && *derivative != TK_ARG_SEP) ++derivative;
    if (*derivative) ++derivative;
    operand_cell* derivative_first = frame.after_f;
    while (iterating(frame)) {
        set_first_element(variable, x);
        operand_cell* cursor;
        double d = error_code ? 0.0 : evaluate_value(derivative, derivative_first, &cursor, false);
        if (error_code) break;
        double dx = fx / d;
        x = x - dx;
        fx = evaluate_f(frame, x);
        if (error_code) break;
        trace_iteration(frame, x, fx);
        if (std::fabs(dx) <= frame.tol) return finish(frame, true, x);
        frame.count = frame.count + 1;
    }
    return finish(frame, false, 0.0);
}
