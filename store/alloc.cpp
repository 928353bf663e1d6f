// The countdown behind the fallible allocation helpers.
#include "store/alloc.h"

long allocation_failure_countdown = -1;

void reset_allocation_countdown() { allocation_failure_countdown = -1; }
