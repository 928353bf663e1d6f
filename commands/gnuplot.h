// SPDX-License-Identifier: GPL-3.0-or-later
// gnuplot as a child process: started with posix_spawn (no shell) from the
// program QUENTARO_GNUPLOT names, or `gnuplot` found on PATH, with its default
// settings (no ~/.gnuplot), fed a script through a pipe and its standard
// output collected through another. Nothing is written to the disk here.
#pragma once

#include <string>

// The package that provides gnuplot, named when it cannot be started.
constexpr const char* GNUPLOT_PACKAGE = "gnuplot-nox";

// Runs gnuplot on `script` and gives what it wrote on its standard output.
// Error 69 when it cannot be started, 70 when it ends with a failure (the
// detail then holds the last line it wrote on its standard error).
std::string run_gnuplot(const std::string& script);

// A text as a gnuplot string constant: in single quotes, where gnuplot
// substitutes nothing (no backquoted command, no macro), a quote doubled and
// control characters, which would end the command, made blanks.
std::string gnuplot_quoted(const std::string& text);
