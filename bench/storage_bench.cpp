// SPDX-License-Identifier: GPL-3.0-or-later
// Element access at the edge between memory and overflow files: the largest
// matrix kept in memory (8191 elements) against the smallest kept in a file
// (8192). Each benchmark is one whole operation as the calculator performs it:
// open the storages, visit every element in linear order piece by piece, close. Two operations: copying one array into another of its
// shape, and summing all elements.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/bench_directory.h"
#include "driver/errors.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

constexpr uint32_t MEMORY_COUNT = MAX_MEMORY_ELEMENTS;      // 8191: the last size held in memory
constexpr uint32_t FILE_COUNT = MAX_MEMORY_ELEMENTS + 1;    // 8192: the first size held in a file

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "storage_bench: %s (error %d: %s)\n", what, static_cast<int>(error_code), error_detail);
    std::exit(2);
}

// A one-dimensional unnamed matrix of `count` elements holding 0.5, 1.5, 2.5, ...,
// checked to be held where the benchmark expects it.
std::unique_ptr<matrix> filled_matrix(uint32_t count, bool in_file) {
    auto m = make_matrix(nullptr, 1, &count);
    if (error_code || !m) fail("make_matrix failed");
    if (static_cast<bool>(m->overflow_file) != in_file) fail("matrix not held where expected");
    storage_handle h = open_storage(m.get(), storage_mode::update);
    if (error_code) fail("open_storage failed");
    for_each_piece(count, [&](uint32_t first, uint32_t n) {
        double* r = h.piece_room(first);
        if (error_code) return false;
        for (uint32_t k = 0; k < n; ++k) r[k] = first + k + 0.5;
        h.write_piece(first, n);
        return true;
    });
    if (error_code) fail("writing the elements failed");
    return m;
}

// Copies `from` into `to` (same shape) piece by piece, as an assignment of a
// whole array that is no work matrix does.
void copy_elements(const matrix* from, matrix* to) {
    map_elements(from, to, [](const double* x, double* r, uint32_t n) { std::memmove(r, x, n * sizeof(double)); });
}

// The sum of all elements in ascending order, as `sum` forms it.
double sum_elements(const matrix* m) {
    double total = 0.0;
    visit_elements(m, [&total](const double* x, uint32_t, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) total = total + x[k];
        return true;
    });
    return total;
}

void copy_benchmark(benchmark::State& state, uint32_t count, bool in_file) {
    auto from = filled_matrix(count, in_file);
    auto to = filled_matrix(count, in_file);
    for (auto _ : state) {
        copy_elements(from.get(), to.get());
        benchmark::ClobberMemory();
    }
    if (error_code) fail("copy failed");
    if (sum_elements(to.get()) != sum_elements(from.get())) fail("copy wrong");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void sum_benchmark(benchmark::State& state, uint32_t count, bool in_file) {
    auto m = filled_matrix(count, in_file);
    // Sum of k + 0.5 for k below count is count * count / 2, exact in doubles.
    double expected = 0.5 * count * count;
    for (auto _ : state) {
        double total = sum_elements(m.get());
        if (total != expected) fail("sum wrong");
        benchmark::DoNotOptimize(total);
    }
    if (error_code) fail("sum failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_copy_memory_8191(benchmark::State& state) { copy_benchmark(state, MEMORY_COUNT, false); }
void BM_copy_file_8192(benchmark::State& state) { copy_benchmark(state, FILE_COUNT, true); }
void BM_sum_memory_8191(benchmark::State& state) { sum_benchmark(state, MEMORY_COUNT, false); }
void BM_sum_file_8192(benchmark::State& state) { sum_benchmark(state, FILE_COUNT, true); }

}  // namespace

BENCHMARK(BM_copy_memory_8191);
BENCHMARK(BM_copy_file_8192);
BENCHMARK(BM_sum_memory_8191);
BENCHMARK(BM_sum_file_8192);

int main(int argc, char** argv) {
    bench_directory directory;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (bench_directory::file_count() != 0) fail("overflow files left behind");
    return 0;
}
