// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line options: `-exec`/`-e` with a statement string, `-file`/`-f`
// with a statement file, `-version`/`-v`, matched in any case; anything else
// is error 31, reported at once.
#pragma once

// Handles the `count` arguments after the program's name, in order.
void process_options(int count, char** arguments);
