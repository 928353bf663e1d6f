// SPDX-License-Identifier: GPL-3.0-or-later
// The date and time lines, from a fixed broken-down time (the clock itself
// cannot be pinned in a transcript).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "commands/info_format.h"

namespace {

// Takes the month as 1 to 12 and the full year. The weekday and day of the year stay zero, since
// nothing here normalises the value.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so June 1987 is stored as 87 and 5.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::string date_line(const std::tm& t) {
    char line[64];
    format_date(t, line, sizeof line);
    return line;
}

std::string time_line(const std::tm& t) {
    char line[64];
    format_time(t, line, sizeof line);
    return line;
}

TEST(clock_format, date_shows_month_day_and_years_since_1900) {
    EXPECT_EQ(date_line(at(1987, 6, 5, 9, 5, 3)), "DATE: 6/05/87\n");
    // The year is not cut to two digits: 2026 - 1900 prints as 126.
    EXPECT_EQ(date_line(at(2026, 12, 21, 0, 0, 0)), "DATE: 12/21/126\n");
    EXPECT_EQ(date_line(at(2000, 1, 1, 0, 0, 0)), "DATE: 1/01/100\n");
}

TEST(clock_format, time_pads_minutes_and_seconds_only) {
    EXPECT_EQ(time_line(at(1987, 6, 5, 9, 5, 3)), "TIME: 9:05:03\n");
    // Midnight is hour 0, not 12, on a 24-hour clock.
    EXPECT_EQ(time_line(at(1987, 6, 5, 0, 0, 0)), "TIME: 0:00:00\n");
    EXPECT_EQ(time_line(at(1987, 6, 5, 23, 59, 59)), "TIME: 23:59:59\n");
}

}  // namespace
