// SPDX-License-Identifier: GPL-3.0-or-later
// Plots, drawn by gnuplot (commands/gnuplot): `plot: VAR, FROM, TO, EXPR`
// samples an expression, `plot array: NAME` draws an array's columns, and the
// plots go to the console as text of its size (79 x 24 when standard output is
// no terminal), shown through the output primitives like every result, or to
// the file `plot file: NAME` chose, in the format of its extension, until
// `plot to console.`.
//
// Module state: where plots go.
#pragma once

#include <string>

// Points at which plot: evaluates its expression: both ends and 399 between,
// evenly spaced, a few for each column of a text plot and of a picture.
constexpr int PLOT_POINTS = 401;

enum class plot_format { console, svg, png, pdf };

extern plot_format plot_destination;  // the console, or the type of `plot_file_name`
extern std::string plot_file_name;    // the file plots replace, when not the console

void plot_expression(const char* argument);
void plot_array(const char* argument);
// Sends the following plots to a file (error 68 for an extension other than
// .svg, .png and .pdf, in any case).
void set_plot_file(const char* argument);
void plot_to_console();
// As at start-up: plots go to the console.
void reset_plot();
