// SPDX-License-Identifier: GPL-3.0-or-later
// The history file: a transcript that receives every input line and every text
// shown while it is open. At most one is open at a time.
#pragma once

#include <cstdio>
#include <string>

extern FILE* history_file;        // the open history file, or null
extern std::string history_name;  // the name last asked for

void open_history(const char* argument);
void close_history();
void show_history_name();
// As at start-up: no file open, no name asked for.
void reset_history();
