// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for element-by-element statements: plain C loops over arrays in
// memory doing what `b = a + a;`, `b = a * 2;`, `b = sin(a);` and `s = sum(a);`
// do, on the same values the calculator's arrays are given. Built twice, with
// the floating-point and machine options of each program, since each program
// is compared with its own floor.
//
// A statement makes its value first and then assigns it, so the floor of the
// first three is the loop into a new array whose elements are then copied into
// b, as a C program computing b = a + a as a value does. The same loop writing
// straight into b, which no statement can do (b is an operand of the value and
// keeps its old elements until the value is complete), is timed beside it.
//
//   element_loops fill FILE COUNT    writes the benchmark's COUNT values into FILE
//                                    (an overflow file the calculator made)
//   element_loops time COUNT...      prints one line per statement and count:
//                                    STATEMENT COUNT FLOOR_NS IN_PLACE_NS
//                                    (nanoseconds per element, the median of 7
//                                    timed batches)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Values in [-4, 4) from a fixed linear congruential sequence: every run and
// both programs see the same elements, none of them special.
std::vector<double> benchmark_values(std::size_t count) {
    std::vector<double> values(count);
    uint64_t state = 12345;
    for (double& v : values) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(state >> 11) / 9007199254740992.0 * 8.0 - 4.0;
    }
    return values;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Keeps the compiler from dropping or merging the loops whose time is taken.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

void add(const double* a, double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[i] = a[i] + a[i];
}
void scale(const double* a, double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[i] = a[i] * 2.0;
}
void sine(const double* a, double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[i] = std::sin(a[i]);
}
void sum(const double* a, double* b, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s = s + a[i];
    b[0] = s;
}

// `loop` into a new array, then the copy into b: a value, then its assignment.
template <void (*loop)(const double*, double*, std::size_t)>
void as_value(const double* a, double* b, std::size_t n) {
    std::unique_ptr<double[]> value(new double[n]);
    loop(a, value.get(), n);
    keep(value.get());
    std::memcpy(b, value.get(), n * sizeof(double));
}

struct statement_loop {
    const char* statement;
    void (*floor)(const double*, double*, std::size_t);     // what the statement does
    void (*in_place)(const double*, double*, std::size_t);  // the loop alone, into b
};
constexpr statement_loop loops[] = {
    {"add", as_value<add>, add},
    {"scale", as_value<scale>, scale},
    {"sin", as_value<sine>, sine},
    {"sum", sum, sum},
};

// Nanoseconds per element of `loop` over `count` elements.
double time_loop(void (*loop)(const double*, double*, std::size_t), std::size_t count) {
    std::vector<double> a = benchmark_values(count);
    std::vector<double> b(count, 1.0);
    // Enough calls per batch for a batch to take about 20 ms.
    double start = now();
    loop(a.data(), b.data(), count);
    keep(b.data());
    double once = std::max(now() - start, 1e-7);
    long calls = std::max(1L, static_cast<long>(0.02 / once));
    std::vector<double> batches;
    for (int batch = 0; batch < 7; ++batch) {
        start = now();
        for (long c = 0; c < calls; ++c) {
            loop(a.data(), b.data(), count);
            keep(b.data());
        }
        batches.push_back((now() - start) / static_cast<double>(calls) / static_cast<double>(count) * 1e9);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

int fill(const char* name, std::size_t count) {
    std::vector<double> values = benchmark_values(count);
    int fd = ::open(name, O_WRONLY | O_NOFOLLOW);
    if (fd < 0) {
        std::perror(name);
        return 2;
    }
    const char* p = reinterpret_cast<const char*>(values.data());
    std::size_t left = count * sizeof(double);
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            std::perror(name);
            return 2;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "fill") == 0) return fill(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (argc >= 3 && std::strcmp(argv[1], "time") == 0) {
        for (int k = 2; k < argc; ++k) {
            std::size_t count = std::strtoul(argv[k], nullptr, 10);
            for (const auto& l : loops)
                std::printf("%s %zu %.4f %.4f\n", l.statement, count, time_loop(l.floor, count),
                            time_loop(l.in_place, count));
        }
        return 0;
    }
    std::fprintf(stderr, "usage: element_loops fill FILE COUNT | element_loops time COUNT...\n");
    return 2;
}
