// SPDX-License-Identifier: GPL-3.0-or-later
// Output primitives and number formatting. The console is standard output; the
// history file is the one `open_history` opened, if any.
#include "store/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commands/history.h"
#include "driver/errors.h"
#include "driver/signals.h"
#include "driver/text.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

// Numbers printed between two looks for a signal: some 15 KB of text, which a
// terminal shows in a few milliseconds and a pipe takes at once, so that
// Ctrl-C or a closed pipe stops a long print within about 0.1 s.
constexpr uint32_t PRINT_POLL_NUMBERS = 1024;

}  // namespace

char outnum_type[3] = "G";
int16_t scale_width = -14;
int16_t scale_precision = 14;

void reset_number_format() {
    std::strcpy(outnum_type, "G");
    scale_width = -14;
    scale_precision = 14;
}

void out_text(const char* text, std::size_t length) {
    fwrite_unlocked(text, 1, length, stdout);
    history_write(text, length);
}

void out_char(char c) {
    putc_unlocked(c, stdout);
    history_write(&c, 1);
}
void out_newline() { out_char('\n'); }
void out_string(const char* text) { out_text(text, std::strlen(text)); }

namespace {

// Formats into a buffer large enough for every text the program formats; a
// longer text (a very long name) gets a buffer of its own. Without memory for
// that, the console still gets the text, and the history file, which cannot
// be given it, is closed as if a write had failed.
__attribute__((format(printf, 3, 0))) void format_to(bool console, bool history, const char* format, va_list args) {
    char buffer[1024];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    const char* text = buffer;
    std::unique_ptr<char[]> longer;
    if (n >= 0 && static_cast<std::size_t>(n) >= sizeof buffer) {
        longer = try_new_array<char>(static_cast<std::size_t>(n) + 1);
        if (longer) {
            std::vsnprintf(longer.get(), static_cast<std::size_t>(n) + 1, format, again);
            text = longer.get();
        } else {
            if (console) std::vfprintf(stdout, format, again);
            if (history) history_write_failed();
            n = -1;
        }
    }
    va_end(again);
    if (n < 0) return;
    if (console) fwrite_unlocked(text, 1, n, stdout);
    if (history) history_write(text, n);
}

}  // namespace

void out_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_to(true, static_cast<bool>(history_file), format, args);
    va_end(args);
}

void console_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_to(true, false, format, args);
    va_end(args);
}

void history_format(const char* format, ...) {
    if (!history_file) return;
    va_list args;
    va_start(args, format);
    format_to(false, true, format, args);
    va_end(args);
}

namespace {

// The conversion of the current number format: std::to_chars gives exactly
// the characters of printf's %e, %f and %g at the same precision (both convert
// exactly and round correctly), several times faster.
struct number_conversion {
    std::chars_format format;
    int precision;
    bool money;  // "$" and "$+": the field follows a dollar sign
};

number_conversion current_conversion() {
    switch (outnum_type[0]) {
    case '$': return {std::chars_format::fixed, outnum_type[1] == '+' ? 3 : 2, true};
    case 'E': return {std::chars_format::scientific, scale_precision, false};
    case 'F': return {std::chars_format::fixed, scale_precision, false};
    default: return {std::chars_format::general, scale_precision, false};
    }
}

// %g of a whole number with no more digits than the precision is the
// number's own digits: written as an integer, faster still. Returns the end,
// or null when x is no such number.
char* whole_number_digits(double x, char* out, char* limit, int precision) {
    if (!(x > -1e15 && x < 1e15) || x != static_cast<double>(static_cast<long long>(x))) return nullptr;
    long long whole = static_cast<long long>(x);
    char* digits = out;
    if (std::signbit(x)) *digits++ = '-';  // -0 too
    unsigned long long magnitude = whole < 0 ? 0ULL - static_cast<unsigned long long>(whole) : whole;
    char* end = std::to_chars(digits, limit, magnitude).ptr;
    return end - digits > (precision < 1 ? 1 : precision) ? nullptr : end;
}

// Pads the `length` characters at `field` to the width `scale_width` (blanks
// before them, or after them when the width is negative); returns the end.
char* fill_field(char* field, int length) {
    int width = scale_width < 0 ? -scale_width : scale_width;
    if (length >= width) return field + length;
    int padding = width - length;
    if (scale_width > 0) {
        std::memmove(field + padding, field, length);
        std::memset(field, ' ', padding);
    } else {
        std::memset(field + length, ' ', padding);
    }
    return field + width;
}

// Infinities and NaNs, as printf shows them.
int format_special_value(double x, char* buffer, std::size_t size) {
    if (outnum_type[0] == '$' && outnum_type[1] == '+') return std::snprintf(buffer, size, " $%*.03f", scale_width, x);
    if (outnum_type[0] == '$') return std::snprintf(buffer, size, " $%*.02f", scale_width, x);
    if (outnum_type[0] == 'E') return std::snprintf(buffer, size, " %*.*e", scale_width, scale_precision, x);
    if (outnum_type[0] == 'F') return std::snprintf(buffer, size, " %*.*f", scale_width, scale_precision, x);
    return std::snprintf(buffer, size, " %*.*g", scale_width, scale_precision, x);
}

// The multiple of 3 at or below an exponent.
int exponent_group(int exponent) { return exponent - ((exponent % 3) + 3) % 3; }

// " %*s" of x in engineering notation: the significant digits of the E
// format (its rounding, ties to even, and `scale_precision` + 1 digits), with
// the point moved so that the exponent is a multiple of 3 and one to three
// digits stand before it (with zeros added where the digits are fewer: 1e+04
// with no decimals is 10e+03). A number that rounds up to the next power of
// ten takes that exponent as %e does: 999.5 with two decimals is 1.00e+03.
// The infinities and NaNs print as %e prints them.
int format_engineering(double x, char* buffer, std::size_t size) {
    if (!std::isfinite(x)) return std::snprintf(buffer, size, " %*.*e", scale_width, scale_precision, x);
    char e_form[64];
    std::snprintf(e_form, sizeof e_form, "%.*e", scale_precision, x);
    const char* mark = std::strchr(e_form, 'e');
    int exponent = std::atoi(mark + 1);
    int group = exponent_group(exponent);
    int before = exponent - group + 1;
    char digits[32];
    int count = 0;
    for (const char* c = e_form; c < mark; ++c)
        if (is_digit(*c)) digits[count++] = *c;
    while (count < before) digits[count++] = '0';
    char text[64];
    char* out = text;
    if (e_form[0] == '-') *out++ = '-';
    out = std::copy_n(digits, before, out);
    if (count > before) {
        *out++ = '.';
        out = std::copy_n(digits + before, count - before, out);
    }
    std::snprintf(out, sizeof text - (out - text), "e%c%02d", group < 0 ? '-' : '+', group < 0 ? -group : group);
    return std::snprintf(buffer, size, " %*s", scale_width, text);
}

}  // namespace

// One blank, a dollar sign in the money formats, then the number in a field
// of `scale_width` columns: " %*.*g", " %*.*e", " %*.*f", " $%*.02f" or
// " $%*.03f" of printf.
void out_number(double x) {
    char buffer[512];
    // The engineering format is made from the E format's digits.
    if (outnum_type[0] == 'N') {
        int n = format_engineering(x, buffer, sizeof buffer);
        if (n > 0) out_text(buffer, static_cast<std::size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
        return;
    }
    // Width and precision are at most 20, so even the fixed notation of the
    // largest double (309 digits) fits the buffer.
    if (!std::isfinite(x)) {
        int n = format_special_value(x, buffer, sizeof buffer);
        if (n > 0) out_text(buffer, n);
        return;
    }
    number_conversion conversion = current_conversion();
    char* field = buffer;
    *field++ = ' ';
    if (conversion.money) *field++ = '$';
    char* limit = buffer + sizeof buffer - 24;  // room for the padding
    char* end = nullptr;
    if (conversion.format == std::chars_format::general) end = whole_number_digits(x, field, limit, conversion.precision);
    if (!end) end = std::to_chars(field, limit, x, conversion.format, conversion.precision).ptr;
    end = fill_field(field, static_cast<int>(end - field));
    out_text(buffer, static_cast<std::size_t>(end - buffer));
}

void print_matrix(const matrix* m) {
    uint32_t total = 1;
    for (int k = 0; k < m->dim_count; ++k) total *= m->dims[k];
    uint32_t row_length = m->dim_count >= 2 ? m->dims[1] : 1;
    uint32_t plane_size = m->dims[0] * row_length;
    storage_handle storage = open_storage(m, storage_mode::read);
    if (error_code) {
        // The open failure (error 21) names the matrix as printing does: an
        // unnamed one shows as (null), and every failure reads "not found".
        replace_error(error_code, "[%s] not found", m->name ? m->name.get() : "(null)");
        return;
    }
    uint32_t printed = 0;
    for_each_piece(total, [&](uint32_t first, uint32_t count) {
        const double* x = storage.read_piece(first, count);
        if (error_code) return false;
        for (uint32_t i = first; i < first + count; ++i) {
            if (i % PRINT_POLL_NUMBERS == 0 && interrupt_requested()) return false;
            out_number(x[i - first]);
            printed = i + 1;
            if (printed % row_length == 0) {
                out_newline();
                if (printed < total && printed % plane_size == 0) out_newline();
            }
        }
        return true;
    });
    // An interrupt, taken here or between pieces, ends the numbers' line: the
    // report that follows starts on a line of its own.
    if (error_code == ERROR_INTERRUPTED && printed % row_length != 0) out_newline();
}

void flush_output() {
    std::fflush(stdout);
    flush_history();
}
