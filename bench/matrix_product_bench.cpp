// The calculator's matrix product on two 300 x 300 operands held in overflow
// files, beside the plain triple loop (row i, column j, then k with
// sum = a * b + sum) over arrays in memory holding the same values. The setup
// checks that both give the same result to the last bit and stops the program
// when they do not: a faster product that rounds differently is no product.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "arith/matrix_product.h"
#include "bench/bench_directory.h"
#include "driver/errors.h"
#include "eval/stacks.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

constexpr uint32_t SIZE = 300;
constexpr std::size_t COUNT = std::size_t{SIZE} * SIZE;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "matrix_product_bench: %s (error %d: %s)\n", what, static_cast<int>(error_code),
                 error_detail);
    std::exit(2);
}

// Values in [-1, 1) with full 53-bit mantissas, so that every product and sum
// rounds and a change in the order of operations shows in the result.
std::vector<double> random_values(uint64_t seed) {
    std::vector<double> values(COUNT);
    for (double& x : values) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        x = static_cast<double>(seed >> 11) * 0x1p-52 - 1.0;
    }
    return values;
}

// The plain triple loop over row-major arrays.
void plain_product(const double* a, const double* b, double* c) {
    for (uint32_t i = 0; i < SIZE; ++i)
        for (uint32_t j = 0; j < SIZE; ++j) {
            double sum = 0.0;
            for (uint32_t k = 0; k < SIZE; ++k) sum = a[i * SIZE + k] * b[k * SIZE + j] + sum;
            c[i * SIZE + j] = sum;
        }
}

// A 300 x 300 unnamed matrix holding `values`; it is held in an overflow file.
std::unique_ptr<matrix> file_matrix(const std::vector<double>& values) {
    uint32_t dims[2] = {SIZE, SIZE};
    auto m = make_matrix(nullptr, 2, dims);
    if (error_code || !m) fail("make_matrix failed");
    if (!m->overflow_file) fail("operand not held in an overflow file");
    storage_handle h = open_storage(m.get(), storage_mode::update);
    if (error_code) fail("open_storage failed");
    for (uint32_t k = 0; k < COUNT; ++k) write_element(m.get(), h, k, values[k]);
    return m;
}

struct operands {
    std::vector<double> a_values = random_values(1);
    std::vector<double> b_values = random_values(2);
    std::unique_ptr<matrix> a = file_matrix(a_values);
    std::unique_ptr<matrix> b = file_matrix(b_values);
};

// Owned by main, inside the temporary directory, so that the operands' files
// are deleted there before the directory goes.
operands* shared = nullptr;

// Stops the program unless the calculator's product equals the plain loop's
// to the last bit.
void check_product(operands& o) {
    std::vector<double> expected(COUNT);
    plain_product(o.a_values.data(), o.b_values.data(), expected.data());
    matrix* result = matrix_product(o.a.get(), o.b.get());
    if (error_code || !result) fail("matrix_product failed");
    if (result->dim_count != 2 || result->dims[0] != SIZE || result->dims[1] != SIZE) fail("wrong shape");
    storage_handle h = open_storage(result, storage_mode::read);
    if (error_code) fail("open_storage of the result failed");
    if (std::memcmp(h.data, expected.data(), COUNT * sizeof(double)) != 0)
        fail("product differs from the plain triple loop");
    h.close();
    free_temporaries();
    std::fprintf(stderr, "matrix_product_bench: product identical to the plain loop in all %zu elements\n", COUNT);
}

void BM_matrix_product_files_300(benchmark::State& state) {
    operands& o = *shared;
    for (auto _ : state) {
        matrix* result = matrix_product(o.a.get(), o.b.get());
        if (error_code) fail("matrix_product failed");
        benchmark::DoNotOptimize(result);
        free_temporaries();  // deletes the result's overflow file, as the statement's end does
    }
}

void BM_plain_loop_memory_300(benchmark::State& state) {
    operands& o = *shared;
    std::vector<double> c(COUNT);
    for (auto _ : state) {
        plain_product(o.a_values.data(), o.b_values.data(), c.data());
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_matrix_product_files_300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_loop_memory_300)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench_directory directory;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    operands o;
    shared = &o;
    check_product(o);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
