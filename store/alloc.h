// SPDX-License-Identifier: GPL-3.0-or-later
// Fallible allocation. Every record, element block and text the calculator
// allocates goes through these helpers, so that a shortage of memory turns into
// error 36 at the caller instead of an exception or a crash. Tests can make the
// n-th allocation fail through `allocation_failure_countdown`.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// Counts allocations down to a forced failure: when it reaches 0 the next
// allocation fails (and the countdown stops at -1 again). -1 disables it.
extern long allocation_failure_countdown;

// As at start-up: no failure forced.
void reset_allocation_countdown();

namespace detail {
inline bool allocation_refused() {
    if (allocation_failure_countdown < 0) return false;
    if (allocation_failure_countdown == 0) {
        allocation_failure_countdown = -1;
        return true;
    }
    --allocation_failure_countdown;
    return false;
}
}  // namespace detail

// One object, value-initialised, or null when memory is short.
template <class T, class... Args>
std::unique_ptr<T> try_new(Args&&... args) {
    if (detail::allocation_refused()) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// An array of n zeroed elements, or null when memory is short.
template <class T>
std::unique_ptr<T[]> try_new_array(std::size_t n) {
    if (detail::allocation_refused()) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// A separately allocated copy of a text, or null when memory is short.
inline std::unique_ptr<char[]> try_copy_text(const char* text) {
    std::size_t n = std::strlen(text);
    auto copy = try_new_array<char>(n + 1);
    if (copy) std::memcpy(copy.get(), text, n + 1);
    return copy;
}

// A free list of equally sized records. Statements make and drop many small
// records (constants, results, operand cells); reusing their memory keeps the
// general allocator out of the statement loop. Memory stays with the list for
// the rest of the run.
// Leak checkers cannot see records kept on a free list, so sanitizer builds
// (and builds with QUENTARO_NO_RECORD_POOLS) hand every record back at once.
#if defined(__SANITIZE_ADDRESS__) || defined(QUENTARO_NO_RECORD_POOLS)
#define QUENTARO_RECORD_POOLS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENTARO_RECORD_POOLS 0
#endif
#endif
#ifndef QUENTARO_RECORD_POOLS
#define QUENTARO_RECORD_POOLS 1
#endif

template <std::size_t size>
class record_pool {
public:
    static void* allocate() noexcept {
        if (!QUENTARO_RECORD_POOLS) return ::operator new(size, std::nothrow);
        if (free_records) {
            free_record* record = free_records;
            free_records = record->next;
            return record;
        }
        return ::operator new(size < sizeof(free_record) ? sizeof(free_record) : size, std::nothrow);
    }
    static void release(void* p) noexcept {
        if (!p) return;
        if (!QUENTARO_RECORD_POOLS) {
            ::operator delete(p);
            return;
        }
        auto* record = static_cast<free_record*>(p);
        record->next = free_records;
        free_records = record;
    }

private:
    struct free_record {
        free_record* next;
    };
    static inline free_record* free_records = nullptr;
};

// Gives a record type its own pool. Such a record is made with `try_new` only:
// it has no throwing operator new.
#define POOLED_RECORD(type)                                                                  \
    static void* operator new(std::size_t, const std::nothrow_t&) noexcept {                 \
        return record_pool<sizeof(type)>::allocate();                                        \
    }                                                                                        \
    static void operator delete(void* p) noexcept { record_pool<sizeof(type)>::release(p); }
