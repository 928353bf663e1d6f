// The countdown behind the fallible allocation helpers.
#include "store/alloc.h"

long allocation_failure_countdown = -1;
