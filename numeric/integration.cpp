// SPDX-License-Identifier: GPL-3.0-or-later
// Integration. The adaptive method keeps a last-in, first-out stack of
// intervals, each with its ends' and midpoint's function values, its share of
// the tolerance and its Simpson estimate, so that splitting an interval costs
// only the two new quarter points. Sums and products of two values that may
// both be NaNs keep the written order (arith/nan_order.h).
#include "numeric/integration.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "arith/nan_order.h"
#include "driver/errors.h"
#include "eval/stacks.h"
#include "eval/special_calls.h"
#include "numeric/method_parameters.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

struct interval {
    double a;    // left end
    double fa;   // f(a)
    double fm;   // f(a + h)
    double fb;   // f(a + 2h)
    double h;    // half the width
    double tol;  // the tolerance allotted to this interval
    double s;    // Simpson estimate over the interval
};

// Simpson's estimate (4 fm + fa + fb) h / 3 over an interval of half width h.
double simpson(double fa, double fm, double fb, double h) {
    return ordered_multiply(ordered_add(ordered_add(4 * fm, fa), fb), h) / 3;
}

// The last-in, first-out stack of intervals still to examine, in a block that
// doubles when full. Its memory comes from the fallible helpers: a stack that
// cannot grow is error 29.
class interval_stack {
public:
    bool push(const interval& piece) {
        if (count == capacity && !grow()) {
            set_error(29);
            return false;
        }
        items[count++] = piece;
        return true;
    }
    interval pop() { return items[--count]; }
    bool empty() const { return count == 0; }

private:
    bool grow() {
        std::size_t larger = capacity ? 2 * capacity : 64;
        auto block = try_new_array<interval>(larger);
        if (!block) return false;
        std::copy(items.get(), items.get() + count, block.get());
        items = std::move(block);
        capacity = larger;
        return true;
    }

    std::unique_ptr<interval[]> items;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

}  // namespace

matrix* integ_a_simpson(matrix* variable, const unsigned char* arguments, operand_cell* first) {
    const unsigned char* position = arguments;
    operand_cell* cursor = first;
    double low = 0.0, high = 0.0;
    evaluate_argument(&low, &position, &cursor);
    if (!error_code) evaluate_argument(&high, &position, &cursor);
    // A limit without its separator is this function's own syntax error.
    if (error_code == 55) replace_error(54);
    if (error_code) return nullptr;
    if (variable->element_count != 1) {
        set_error(49);
        return nullptr;
    }
    double remembered = first_element(variable);
    double tol = method_value(tolerance);
    double limit = method_value(max_iterations);
    const unsigned char* f = position;
    operand_cell* f_first = cursor;

    double h = (high - low) / 2;
    double m = ordered_add(low, h);
    double fa = evaluate_at_point(variable, low, f, f_first);
    double fb = error_code ? 0.0 : evaluate_at_point(variable, high, f, f_first);
    double fm = error_code ? 0.0 : evaluate_at_point(variable, m, f, f_first);
    double count = 0.0;
    double total = 0.0;
    interval_stack stack;
    if (!error_code) stack.push({low, fa, fm, fb, h, tol, simpson(fa, fm, fb, h)});
    while (!error_code) {
        count = count + 1;
        interval piece = stack.pop();
        double h2 = piece.h / 2;
        double x1 = ordered_add(piece.a, h2);
        double x3 = ordered_add(3 * h2, piece.a);
        double mid = ordered_add(piece.a, piece.h);
        double f1 = evaluate_at_point(variable, x1, f, f_first);
        if (error_code) break;
        double f3 = evaluate_at_point(variable, x3, f, f_first);
        if (error_code) break;
        double sl = simpson(piece.fa, f1, piece.fm, h2);
        double sr = simpson(piece.fm, f3, piece.fb, h2);
        double s2 = ordered_add(sl, sr);
        if (std::fabs(s2 - piece.s) <= piece.tol) {
            // Accepted, with Richardson's correction of the two halves' sum.
            total = ordered_add(ordered_add(total, s2), (s2 - piece.s) / 15);
        } else {
            double half = piece.tol / 2;
            if (!stack.push({piece.a, piece.fa, f1, piece.fm, h2, half, sl})) break;
            if (!stack.push({mid, piece.fm, f3, piece.fb, h2, half, sr})) break;
        }
        // Written as !(count < limit) so that a limit that is no number ends the
        // method at once instead of never.
        if (stack.empty() || !(count < limit)) break;
    }
    if (error_code) return nullptr;
    set_first_element(variable, remembered);
    if (!(count < limit)) {
        set_error(33);
        return nullptr;
    }
    matrix* result = register_temporary(make_single_value(0.0));
    if (!result) return nullptr;
    set_first_element(result, total);
    return error_code ? nullptr : result;
}

void integ_list(eval_state& state) {
    matrix* list = pop_operand(state);
    if (error_code) return;
    double h = pop_step_value(state);
    if (error_code) return;
    uint32_t n = list->element_count;
    if (n < 3) {
        set_error(48);
        return;
    }
    matrix* result = register_temporary(make_single_value(0.0));
    if (error_code) return;
    whole_elements source(list, storage_mode::read);
    if (error_code) return;
    const double* y = source.data;
    double t = 0.0;
    uint32_t s = 0;
    double sum;
    if (n % 2 == 0) {
        // An odd number of intervals: the first three take the three-eighths rule.
        double weighted = ordered_add(ordered_add(ordered_add(3 * y[1], y[0]), 3 * y[2]), y[3]);
        t = ordered_multiply(weighted, 3 * h / 8);
        s = 3;
    }
    if (n == 4) {
        sum = t;
    } else {
        // Composite Simpson rule over y[s] .. y[n-1].
        double ends = ordered_add(ordered_add(4 * y[s + 1], y[s]), y[n - 1]);
        sum = ordered_add(ordered_multiply(h / 3, ends), t);
        for (uint32_t j = s + 2; j + 3 <= n; j += 2)
            sum = ordered_add(ordered_multiply(ordered_add(2 * y[j], 4 * y[j + 1]), h / 3), sum);
    }
    set_first_element(result, sum);
    if (!error_code) push_operand(state, result);
}
