// SPDX-License-Identifier: GPL-3.0-or-later
// The calculator's matrix product on n x n operands held in overflow files
// (n = 300, 1000 and 2000); beside it the plain triple loop (row i, column j,
// then k with sum = a * b + sum) over arrays in memory holding the same values
// at n = 300, and the kernel's code for the build's own machine options alone
// at n = 1000. Before timing, the setup checks at every size that the product
// equals the plain loop's to the last bit and stops the program when it does
// not: a faster product that rounds differently is no product. bench/run turns
// the times into GFLOP/s (2 n^3 operations a product).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "arith/matrix_product.h"
#include "arith/product_kernel.h"
#include "bench/bench_directory.h"
#include "driver/errors.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/storage.h"
#include "tests/product_reference.h"

namespace {

constexpr uint32_t SIZES[] = {300, 1000, 2000};
constexpr uint32_t PLAIN_SIZE = 300;  // the size at which the plain loop is timed too

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "matrix_product_bench: %s (error %d: %s)\n", what, static_cast<int>(error_code),
                 error_detail);
    std::exit(2);
}

// The plain loop (tests/product_reference.h) with b's columns laid out as
// rows, which reads both operands in order: the same operations in the same
// order, fast enough to check the large sizes with.
void plain_product_transposed(const double* a, const double* b, double* c, uint32_t n) {
    std::vector<double> columns(std::size_t{n} * n);
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t j = 0; j < n; ++j) columns[std::size_t{j} * n + k] = b[std::size_t{k} * n + j];
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) {
            const double* row = a + std::size_t{i} * n;
            const double* column = columns.data() + std::size_t{j} * n;
            double sum = 0.0;
            for (uint32_t k = 0; k < n; ++k) sum = row[k] * column[k] + sum;
            c[std::size_t{i} * n + j] = sum;
        }
}

// An n x n unnamed matrix holding `values`; it is held in an overflow file.
std::unique_ptr<matrix> file_matrix(const std::vector<double>& values, uint32_t n) {
    uint32_t dims[2] = {n, n};
    auto m = make_matrix(nullptr, 2, dims);
    if (error_code || !m) fail("make_matrix failed");
    if (!m->overflow_file) fail("operand not held in an overflow file");
    whole_elements h(m.get(), storage_mode::update);
    if (error_code) fail("open_storage failed");
    std::memcpy(h.data, values.data(), values.size() * sizeof(double));
    h.write_back();
    return m;
}

struct operands {
    explicit operands(uint32_t size)
        : n(size),
          a_values(rounding_values(std::size_t{n} * n, 1)),
          b_values(rounding_values(std::size_t{n} * n, 2)),
          a(file_matrix(a_values, n)),
          b(file_matrix(b_values, n)) {}
    uint32_t n;
    std::vector<double> a_values;
    std::vector<double> b_values;
    std::unique_ptr<matrix> a;
    std::unique_ptr<matrix> b;
};

// Owned by main, inside the temporary directory, so that the operands' files
// are deleted there before the directory goes; one per size, in SIZES order.
std::vector<std::unique_ptr<operands>>* shared = nullptr;

operands& operands_of(uint32_t n) {
    for (auto& o : *shared)
        if (o->n == n) return *o;
    fail("no operands of that size");
}

// Stops the program unless the calculator's product equals the plain loop's
// to the last bit.
void check_product(operands& o) {
    const std::size_t count = std::size_t{o.n} * o.n;
    std::vector<double> expected(count);
    plain_product_transposed(o.a_values.data(), o.b_values.data(), expected.data(), o.n);
    matrix* result = matrix_product(o.a.get(), o.b.get());
    if (error_code || !result) fail("matrix_product failed");
    if (result->dim_count != 2 || result->dims[0] != o.n || result->dims[1] != o.n) fail("wrong shape");
    whole_elements h(result, storage_mode::read);
    if (error_code) fail("open_storage of the result failed");
    if (std::memcmp(h.data, expected.data(), count * sizeof(double)) != 0)
        fail("product differs from the plain triple loop");
    free_temporaries();
    std::fprintf(stderr, "matrix_product_bench: %u x %u product identical to the plain loop in all %zu elements\n",
                 o.n, o.n, count);
}

void BM_matrix_product_files(benchmark::State& state) {
    operands& o = operands_of(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        matrix* result = matrix_product(o.a.get(), o.b.get());
        if (error_code) fail("matrix_product failed");
        benchmark::DoNotOptimize(result);
        free_temporaries();  // deletes the result's overflow file, as the statement's end does
    }
}

void BM_plain_loop_memory(benchmark::State& state) {
    operands& o = operands_of(static_cast<uint32_t>(state.range(0)));
    std::vector<double> c(std::size_t{o.n} * o.n);
    for (auto _ : state) {
        plain_product(o.a_values.data(), o.b_values.data(), c.data(), o.n, o.n, o.n);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

// The kernel in the code of the build's own machine options alone, over the
// arrays in memory: in the portable program the baseline (SSE2) code that
// processors without AVX run.
void BM_compiled_code_memory(benchmark::State& state) {
    operands& o = operands_of(static_cast<uint32_t>(state.range(0)));
    std::vector<double> c(std::size_t{o.n} * o.n);
    for (auto _ : state) {
        multiply_elements(o.a_values.data(), o.b_values.data(), c.data(), o.n, o.n, o.n, product_code::compiled);
        if (error_code) fail("multiply_elements failed");
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_matrix_product_files)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_loop_memory)->Arg(PLAIN_SIZE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compiled_code_memory)->Arg(SIZES[1])->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench_directory directory;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<std::unique_ptr<operands>> all;
    shared = &all;
    for (uint32_t n : SIZES) {
        all.push_back(std::make_unique<operands>(n));
        check_product(*all.back());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared = nullptr;
    return 0;
}
