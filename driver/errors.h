// The error convention of the whole program: the first failure stores its code
// in `error_code` and a detail text in `error_detail`; every caller tests
// `error_code` after each call that can fail and returns at once. Only the
// driver reports an error (`report_error`) and clears it.
#pragma once

#include <cstdint>

constexpr int ERROR_DETAIL_SIZE = 512;  // room for a detail text and its terminator
constexpr int ERROR_COUNT = 57;         // codes 1 to 57 have messages

extern int16_t error_code;                   // 0 = no error, else 1 to 57
extern char error_detail[ERROR_DETAIL_SIZE];  // printed right after the message
extern bool error_ever_reported;              // a report was printed during the run

// Records an error unless one is already pending; `format` (may be null) fills
// the detail.
void set_error(int code, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));

// The message of a code, or null for a code outside 1 to 57.
const char* error_message(int code);

// Prints the report of the pending error in the form of the current input
// source; leaves `error_code` alone and empties `error_detail`.
void report_error(uint32_t line_number);
