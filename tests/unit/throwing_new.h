// SPDX-License-Identifier: GPL-3.0-or-later
// The unit-test programs replace the global operator new and delete, so that
// a test can make an allocation of the standard strings and containers throw
// std::bad_alloc, as it does when memory runs out. The calculator's own
// records and element blocks use the nothrow forms, which are failed through
// `allocation_failure_countdown` instead and never throw.
#pragma once

// Counts the throwing allocations down to one that throws std::bad_alloc
// (after which it stops at -1 again). -1 disables it.
extern long throwing_new_countdown;
