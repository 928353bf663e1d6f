// SPDX-License-Identifier: GPL-3.0-or-later
// The processor check at start-up (see processor_check.h): reading the
// processor's features with CPUID, the refusal line, and the entry in the
// executable's pre-initialisation array that runs the check.
//
// Everything here must run on the architecture's baseline processor: the file
// is compiled with the baseline options and without sanitizer instrumentation
// (it runs before the sanitizer runtimes are set up), and it calls nothing of
// the program or of libstdc++, whose initialisers have not run yet.
#include "driver/processor_check.h"

#include <bit>
#include <iterator>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr const char* feature_names[] = {
    "CMPXCHG16B", "LAHF/SAHF", "POPCNT",    "SSE3",      "SSSE3",     "SSE4.1",   "SSE4.2",
    "AVX",        "AVX2",      "BMI1",      "BMI2",      "F16C",      "FMA",      "LZCNT",
    "MOVBE",      "XSAVE",     "AVX-512F",  "AVX-512BW", "AVX-512CD", "AVX-512DQ", "AVX-512VL",
};
static_assert(std::size(feature_names) == PF_COUNT);

#if defined(__x86_64__)

// The CPUID leaves read (subleaf 0 of each), and the two registers of a leaf
// that report features.
constexpr unsigned leaves[] = {1, 7, 0x80000001};
enum leaf_index { LEAF_1, LEAF_7, LEAF_EXTENDED_1 };
enum leaf_register { EBX, ECX };

// Where CPUID reports a feature: leaf, register, bit.
struct cpuid_bit {
    processor_feature feature;
    leaf_index leaf;
    leaf_register reg;
    int bit;
};

constexpr cpuid_bit cpuid_bits[] = {
    {PF_CMPXCHG16B, LEAF_1, ECX, 13},
    {PF_LAHF_SAHF, LEAF_EXTENDED_1, ECX, 0},
    {PF_POPCNT, LEAF_1, ECX, 23},
    {PF_SSE3, LEAF_1, ECX, 0},
    {PF_SSSE3, LEAF_1, ECX, 9},
    {PF_SSE4_1, LEAF_1, ECX, 19},
    {PF_SSE4_2, LEAF_1, ECX, 20},
    {PF_AVX, LEAF_1, ECX, 28},
    {PF_AVX2, LEAF_7, EBX, 5},
    {PF_BMI1, LEAF_7, EBX, 3},
    {PF_BMI2, LEAF_7, EBX, 8},
    {PF_F16C, LEAF_1, ECX, 29},
    {PF_FMA, LEAF_1, ECX, 12},
    {PF_LZCNT, LEAF_EXTENDED_1, ECX, 5},
    {PF_MOVBE, LEAF_1, ECX, 22},
    {PF_XSAVE, LEAF_1, ECX, 26},
    {PF_AVX512F, LEAF_7, EBX, 16},
    {PF_AVX512BW, LEAF_7, EBX, 30},
    {PF_AVX512CD, LEAF_7, EBX, 28},
    {PF_AVX512DQ, LEAF_7, EBX, 17},
    {PF_AVX512VL, LEAF_7, EBX, 31},
};
constexpr int OSXSAVE_BIT = 27;  // leaf 1, ECX: the system saves extended register states
static_assert(std::size(cpuid_bits) == PF_COUNT);

// The features that use the AVX registers, and those that use the AVX-512 ones.
constexpr feature_set avx_features =
    feature_bit(PF_AVX) | feature_bit(PF_AVX2) | feature_bit(PF_F16C) | feature_bit(PF_FMA);
constexpr feature_set avx512_features = feature_bit(PF_AVX512F) | feature_bit(PF_AVX512BW) |
                                        feature_bit(PF_AVX512CD) | feature_bit(PF_AVX512DQ) |
                                        feature_bit(PF_AVX512VL);

// The register states the operating system saves (XCR0): bits 1 and 2 for SSE
// and AVX, 5 to 7 for the AVX-512 mask and upper registers.
constexpr uint64_t avx_state = 0x6;
constexpr uint64_t avx512_state = 0xe0;

// EBX and ECX of a CPUID leaf (subleaf 0); zeros when the leaf does not exist.
void read_leaf(unsigned leaf, unsigned (&registers)[2]) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    unsigned highest = static_cast<unsigned>(__get_cpuid_max(leaf & 0x80000000, nullptr));
    if (highest >= leaf) __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
    registers[EBX] = ebx;
    registers[ECX] = ecx;
}

// XCR0, read with XGETBV (available when CPUID reports OSXSAVE).
uint64_t saved_register_state() {
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

#endif

std::size_t append(char* line, std::size_t at, std::size_t size, const char* text) {
    while (*text && at + 1 < size) line[at++] = *text++;
    return at;
}

// Runs before every static initialiser: glibc passes the arguments and the
// environment, which the check does not need.
void check_processor_at_start(int, char**, char**) {
    if (features_needed == 0) return;  // the baseline: nothing to ask the processor
    char line[96];
    std::size_t length = refusal_line(processor_features(), features_needed, line, sizeof line);
    if (length == 0) return;
    ssize_t written = write(STDERR_FILENO, line, length);
    static_cast<void>(written);
    _exit(1);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*processor_check_entry)(int, char**, char**) =
    check_processor_at_start;

}  // namespace

const char* feature_name(processor_feature f) { return feature_names[f]; }

feature_set processor_features() {
    feature_set present = 0;
#if defined(__x86_64__)
    unsigned registers[std::size(leaves)][2];
    for (std::size_t i = 0; i < std::size(leaves); ++i) read_leaf(leaves[i], registers[i]);
    for (const cpuid_bit& b : cpuid_bits) {
        if (registers[b.leaf][b.reg] >> b.bit & 1) present |= feature_bit(b.feature);
    }
    bool os_saves_state = registers[LEAF_1][ECX] >> OSXSAVE_BIT & 1;
    uint64_t state = os_saves_state ? saved_register_state() : 0;
    if ((state & avx_state) != avx_state) present &= ~(avx_features | avx512_features);
    if ((state & avx512_state) != avx512_state) present &= ~avx512_features;
#endif
    return present;
}

std::size_t refusal_line(feature_set present, feature_set needed, char* line, std::size_t size) {
    feature_set missing = needed & ~present;
    if (missing == 0) return 0;
    int first = std::countr_zero(missing);
    std::size_t at = append(line, 0, size, "quentaro87: this processor lacks ");
    at = append(line, at, size, feature_name(static_cast<processor_feature>(first)));
    at = append(line, at, size, ", which this build needs; use quentaro\n");
    line[at] = '\0';
    return at;
}
