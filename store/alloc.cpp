// SPDX-License-Identifier: GPL-3.0-or-later
// The countdown behind the fallible allocation helpers.
#include "store/alloc.h"

long allocation_failure_countdown = -1;

void reset_allocation_countdown() { allocation_failure_countdown = -1; }
