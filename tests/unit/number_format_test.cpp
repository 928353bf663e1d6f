// SPDX-License-Identifier: GPL-3.0-or-later
// The number formats against printf: out_number converts without printf, and
// must give exactly the characters of " %*.*g", " %*.*e", " %*.*f", " $%*.02f"
// and " $%*.03f" for every width and precision the settings allow, on values
// that round at a tie, cross from fixed to exponent notation, are whole or not,
// tiny, huge, signed zeros, infinities and NaNs.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store/output.h"
#include "store_fixture.h"

namespace {

std::vector<double> awkward_values() {
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 5.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 0.005, 0.015, 1e-5, 1e-4, 9.5e-5,
        0.0001, 123456.5, 999999.5, 1e14, 99999999999999.5, 999999999999999.0, 1e15, -1e15, 1e15 + 1,
        1e16, 1e21, 1e22, 1e300, 3.141592653589793, 2.718281828459045, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0,
        9.999999999999995, 9.9999999999999953, 0.95, 0.995, 99.5, 1e-300, 5e-324, 2.2250738585072014e-308,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        -6.1597222222222222, 12418.5, 133310.25, 10.0, 12.0, 99.0, 100.0, -42.0, 1897.0, 12345678901234.0,
        123456789012345.0, -123456789012345.0, 4294967296.0,
    };
    // Random bit patterns and short decimals of every size.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 300; ++i) {
        values.push_back(std::bit_cast<double>(random()));
        auto mantissa = static_cast<int64_t>(random() % 2000001) - 1000000;
        values.push_back(static_cast<double>(mantissa) * std::pow(10.0, static_cast<int>(random() % 40) - 20));
        values.push_back(static_cast<double>(mantissa) / 8.0);
    }
    return values;
}

std::string with_printf(const char* type, int width, int precision, const std::vector<double>& values) {
    std::string text;
    char buffer[600];
    for (double x : values) {
        if (std::strcmp(type, "$+") == 0)
            std::snprintf(buffer, sizeof buffer, " $%*.03f", width, x);
        else if (std::strcmp(type, "$") == 0)
            std::snprintf(buffer, sizeof buffer, " $%*.02f", width, x);
        else if (std::strcmp(type, "E") == 0)
            std::snprintf(buffer, sizeof buffer, " %*.*e", width, precision, x);
        else if (std::strcmp(type, "F") == 0)
            std::snprintf(buffer, sizeof buffer, " %*.*f", width, precision, x);
        else
            std::snprintf(buffer, sizeof buffer, " %*.*g", width, precision, x);
        text += buffer;
    }
    return text;
}

class number_format_test : public store_test {};

TEST_F(number_format_test, every_format_width_and_precision_prints_as_printf_does) {
    const std::vector<double> values = awkward_values();
    for (const char* type : {"G", "E", "F", "$", "$+"}) {
        for (int width : {-20, -14, -1, 0, 1, 10, 20}) {
            for (int precision : {0, 1, 2, 5, 14, 15, 17, 20}) {
                std::strcpy(outnum_type, type);
                scale_width = static_cast<int16_t>(width);
                scale_precision = static_cast<int16_t>(precision);
                std::string printed = printed_while([&] {
                    for (double x : values) out_number(x);
                });
                ASSERT_EQ(printed, with_printf(type, width, precision, values))
                    << "type " << type << ", width " << width << ", precision " << precision;
            }
        }
    }
}

}  // namespace
