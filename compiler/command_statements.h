// SPDX-License-Identifier: GPL-3.0-or-later
// Command statements: fixed phrases recognised on a statement's first line and
// executed at once, without a ';'. Also the deletion of one variable by name
// and the running of an operating-system command line.
//
// A new command takes a code after the last one below, its phrases in the
// phrase table of command_statements.cpp and its action in the action table
// there; the compiler checks that every phrase's code has an action. Its
// action itself belongs in the commands subsystem (commands/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The command codes and the two declaration kinds ST_CREATE_ARRAY (18) and
// ST_REDIMENSION (22) of token_bytes.h form one numbering, 14 to 31; the
// commands added later follow from 32 on (command_statements.cpp checks it).
enum command_code : int16_t {
    CMD_ADD = 14,
    CMD_ADD_INTO = 15,
    CMD_DELETE_ALL = 16,
    CMD_CLOSE_HISTORY = 17,
    CMD_DELETE = 19,
    CMD_OPEN_HISTORY = 20,
    CMD_PRINT = 21,
    CMD_RUN_COMMAND = 23,
    CMD_OUTNUM_TYPE = 24,
    CMD_SCALE = 25,
    CMD_SHOW_DATE = 26,
    CMD_HISTORY_NAME = 27,
    CMD_SHOW_STRUCTURE = 28,
    CMD_SHOW_TIME = 29,
    CMD_SHOW_LIST = 30,
    CMD_SHOW_VERSION = 31,
    CMD_READ_ARRAY = 32,
    CMD_WRITE_ARRAY = 33,
    CMD_PLOT = 34,
    CMD_PLOT_ARRAY = 35,
    CMD_PLOT_FILE = 36,
    CMD_PLOT_TO_CONSOLE = 37,
};

struct command_record {
    int16_t code = 0;
    bool has_argument = false;
    std::string argument;
};

// The command on a statement's first line, or null when it is none. `exit`
// and `quit` set `quit_requested` and are no command.
std::unique_ptr<command_record> recognize_command(std::string_view line);
// Performs a command; returns its code when it has an action, else 0.
int dispatch_command(int code, const char* argument);
void delete_named_variable(const char* argument);
// Hands a command line to the command interpreter and waits for it. The
// child reads an empty standard input unless the calculator's is a terminal,
// and at a terminal Ctrl-C is the child's while it runs.
void run_command(const char* command_line);
