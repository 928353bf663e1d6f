// SPDX-License-Identifier: GPL-3.0-or-later
// Information and settings commands: the version banner, print:, the number
// format (_outnum_type, _scale), the date and time, and the structure and list
// of variables.
#pragma once

void show_version();
void print_command(const char* argument);
void set_outnum_type(const char* argument);
void set_scale(const char* argument);
void show_date();
void show_time();
void show_structure(const char* argument);
void show_list();
