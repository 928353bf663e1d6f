// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line options: `-exec`/`-e` with a statement string, `-file`/`-f`
// with a statement file, `-version`/`-v`, and the options that concern the
// start itself: `-h`/`--help`, `--version` and `-q`/`--quiet`; all matched in
// any case. Anything else is error 31, reported at once.
#pragma once

// What the options ask of the start, read before anything runs: the usage
// text or the version line instead of a run (the first of them given), or a
// run without the start-up banner.
enum class start_request { run, usage, version };
struct start_options {
    start_request request = start_request::run;
    bool quiet = false;  // no banner at start
};

// Looks through the `count` arguments after the program's name, passing over
// the values of `-e` and `-f`, for the options of the start.
start_options read_start_options(int count, char** arguments);

// The usage text and the version line, on standard output.
void show_usage();
void show_version_line();

// Handles the `count` arguments after the program's name, in order. The
// options of the start do nothing here.
void process_options(int count, char** arguments);
