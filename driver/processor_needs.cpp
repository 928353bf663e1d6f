// SPDX-License-Identifier: GPL-3.0-or-later
// What the program's own code needs of the processor: the instruction-set
// extensions the compiler was allowed to use for it, read from the macros the
// compiler defines for its -march options. This file is compiled with the
// options of the rest of the program and holds only this constant (no code), so
// that the processor check, compiled for the baseline, can read it before any
// wider instruction runs.
#include "driver/processor_check.h"

namespace {

constexpr feature_set needed_by_compiler_options() {
    feature_set needed = 0;
#if defined(__x86_64__)
#if defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
    needed |= feature_bit(PF_CMPXCHG16B);
#endif
#if defined(__LAHF_SAHF__)
    needed |= feature_bit(PF_LAHF_SAHF);
#endif
#if defined(__POPCNT__)
    needed |= feature_bit(PF_POPCNT);
#endif
#if defined(__SSE3__)
    needed |= feature_bit(PF_SSE3);
#endif
#if defined(__SSSE3__)
    needed |= feature_bit(PF_SSSE3);
#endif
#if defined(__SSE4_1__)
    needed |= feature_bit(PF_SSE4_1);
#endif
#if defined(__SSE4_2__)
    needed |= feature_bit(PF_SSE4_2);
#endif
#if defined(__AVX__)
    needed |= feature_bit(PF_AVX);
#endif
#if defined(__AVX2__)
    needed |= feature_bit(PF_AVX2);
#endif
#if defined(__BMI__)
    needed |= feature_bit(PF_BMI1);
#endif
#if defined(__BMI2__)
    needed |= feature_bit(PF_BMI2);
#endif
#if defined(__F16C__)
    needed |= feature_bit(PF_F16C);
#endif
#if defined(__FMA__)
    needed |= feature_bit(PF_FMA);
#endif
#if defined(__LZCNT__)
    needed |= feature_bit(PF_LZCNT);
#endif
#if defined(__MOVBE__)
    needed |= feature_bit(PF_MOVBE);
#endif
#if defined(__XSAVE__)
    needed |= feature_bit(PF_XSAVE);
#endif
#if defined(__AVX512F__)
    needed |= feature_bit(PF_AVX512F);
#endif
#if defined(__AVX512BW__)
    needed |= feature_bit(PF_AVX512BW);
#endif
#if defined(__AVX512CD__)
    needed |= feature_bit(PF_AVX512CD);
#endif
#if defined(__AVX512DQ__)
    needed |= feature_bit(PF_AVX512DQ);
#endif
#if defined(__AVX512VL__)
    needed |= feature_bit(PF_AVX512VL);
#endif
#endif  // __x86_64__
    return needed;
}

}  // namespace

constinit const feature_set features_needed = needed_by_compiler_options();
