// SPDX-License-Identifier: GPL-3.0-or-later
// Column add: sums values typed one per line up to a line starting "endadd",
// then stores the sum in a one-element variable or prints it.
#pragma once

// `target` is the text after the colon of "add into:", or null for "add:".
void column_add(const char* target);
