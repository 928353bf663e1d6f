// SPDX-License-Identifier: GPL-3.0-or-later
// Every form of the global operator new and delete, on malloc and free, so
// that the replacement is consistent everywhere (also under AddressSanitizer,
// whose own forms would otherwise pair with these). Only the throwing forms
// consult `throwing_new_countdown`.
#include "throwing_new.h"

#include <cstdlib>
#include <new>

long throwing_new_countdown = -1;

namespace {

void* allocate(std::size_t n) noexcept { return std::malloc(n ? n : 1); }

void* allocate_or_throw(std::size_t n) {
    if (throwing_new_countdown >= 0 && throwing_new_countdown-- == 0) throw std::bad_alloc();
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
