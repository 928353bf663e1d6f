// SPDX-License-Identifier: GPL-3.0-or-later
// The date and time lines of `show date.` and `show time.`, formatted from a
// broken-down local time (the year counted from 1900).
#pragma once

#include <cstddef>
#include <ctime>

void format_date(const std::tm& t, char* line, std::size_t size);
void format_time(const std::tm& t, char* line, std::size_t size);
