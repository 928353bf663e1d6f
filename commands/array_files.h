// SPDX-License-Identifier: GPL-3.0-or-later
// Arrays to and from text files of numbers: `read array: NAME from FILE` and
// `write array: NAME to FILE`.
//
// A data file holds one row per line, its fields separated by a comma, a
// semicolon or blanks (tabs count as blanks; blanks around a comma or a
// semicolon do not count again), each field a decimal number as the C library
// reads it (an optional sign, fraction and exponent, or inf or nan in any
// case), optionally in double quotes; a UTF-8 byte order mark before the
// first line is passed over. Lines whose first character other than
// a blank is '#' are comments; a first line other than comments that holds no
// number is a header and is skipped; empty lines between blocks of rows
// separate planes. One column in one plane reads as a one-dimensional array,
// several columns as rows x columns, several planes as rows x columns x planes.
// A written file reads back with the same shape and the same bits; where its
// layout alone would give another shape (a single column of a two-dimensional
// array, a single plane of a three-dimensional one) its first line is the
// comment "# dimensions: 4 x 1", which reading honours when it fits the data.
#pragma once

// Reads the file into the named array, creating it or giving the existing
// variable the file's shape and values; after any failure the variables are as
// they were.
void read_array(const char* argument);
// Writes the named array as a data file, replacing the file only when all of
// it is written.
void write_array(const char* argument);
