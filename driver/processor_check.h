// SPDX-License-Identifier: GPL-3.0-or-later
// The processor check at start-up. quentaro87 may be built for an instruction
// set wider than its architecture's baseline (a package builds it for a named
// level such as x86-64-v3); on a processor without those instructions it would
// die of an illegal instruction somewhere. Instead it first asks the processor
// what it offers, and where something the build needs is missing it says so in
// one line on standard error and exits with status 1.
//
// The check runs from the executable's pre-initialisation array, ahead of every
// static initialiser of the program and of libstdc++, and is compiled with the
// baseline options alone (processor_check.cpp, see CMakeLists.txt); what the
// build needs comes from processor_needs.cpp, compiled with the options of the
// rest of the program. The features known are those of the x86-64 levels v2 to
// v4; other architectures need nothing beyond their baseline here.
#pragma once

#include <cstddef>
#include <cstdint>

// Instruction-set extensions, in the order the refusal names the first missing
// one: the x86-64-v2 level, then v3, then v4.
enum processor_feature : uint8_t {
    PF_CMPXCHG16B,
    PF_LAHF_SAHF,
    PF_POPCNT,
    PF_SSE3,
    PF_SSSE3,
    PF_SSE4_1,
    PF_SSE4_2,
    PF_AVX,
    PF_AVX2,
    PF_BMI1,
    PF_BMI2,
    PF_F16C,
    PF_FMA,
    PF_LZCNT,
    PF_MOVBE,
    PF_XSAVE,
    PF_AVX512F,
    PF_AVX512BW,
    PF_AVX512CD,
    PF_AVX512DQ,
    PF_AVX512VL,
    PF_COUNT
};

using feature_set = uint32_t;  // bit f set: feature f
static_assert(PF_COUNT <= 32);

constexpr feature_set feature_bit(processor_feature f) { return feature_set{1} << f; }

// The features the code of this program was compiled to use (none for the
// portable program).
extern const feature_set features_needed;

// The name of a feature as the refusal shows it ("AVX2", "SSE4.1", ...).
const char* feature_name(processor_feature f);

// What this processor offers and its operating system has enabled (the AVX
// and AVX-512 register states must be saved by the system to be usable).
feature_set processor_features();

// The refusal line, ending in a line feed, for a processor that offers
// `present` to a build that needs `needed`: it names the first missing feature.
// Returns its length, or 0 (and writes nothing) when nothing is missing.
// `size` must leave room for the longest line (80 bytes are plenty).
std::size_t refusal_line(feature_set present, feature_set needed, char* line, std::size_t size);
