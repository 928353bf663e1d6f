// SPDX-License-Identifier: GPL-3.0-or-later
// The processor check of start-up: the refusal it makes for a processor that
// lacks what the build needs, what the portable build needs (nothing), and the
// features read from this processor, compared with what the kernel reports.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include "driver/processor_check.h"

namespace {

feature_set features(std::initializer_list<processor_feature> list) {
    feature_set set = 0;
    for (processor_feature f : list) set |= feature_bit(f);
    return set;
}

// The x86-64 instruction-set levels.
const feature_set v2 = features({PF_CMPXCHG16B, PF_LAHF_SAHF, PF_POPCNT, PF_SSE3, PF_SSSE3, PF_SSE4_1, PF_SSE4_2});
const feature_set v3 =
    v2 | features({PF_AVX, PF_AVX2, PF_BMI1, PF_BMI2, PF_F16C, PF_FMA, PF_LZCNT, PF_MOVBE, PF_XSAVE});
const feature_set v4 = v3 | features({PF_AVX512F, PF_AVX512BW, PF_AVX512CD, PF_AVX512DQ, PF_AVX512VL});

std::string refusal(feature_set present, feature_set needed) {
    char line[96];
    std::size_t length = refusal_line(present, needed, line, sizeof line);
    return std::string(line, length);
}

TEST(processor_check, nothing_is_refused_where_every_needed_feature_is_present) {
    EXPECT_EQ(refusal(v3, v3), "");
    EXPECT_EQ(refusal(v4, v3), "");
    EXPECT_EQ(refusal(v2, v2), "");
    EXPECT_EQ(refusal(0, 0), "");
    EXPECT_EQ(refusal(v4 & ~feature_bit(PF_AVX512VL), v3), "");
}

TEST(processor_check, the_refusal_names_the_first_missing_feature_in_one_line) {
    struct refused {
        feature_set present, needed;
        const char* missing;
    };
    const refused cases[] = {
        {v3 & ~feature_bit(PF_AVX2), v3, "AVX2"},
        // A processor with AVX but not the rest of the third level.
        {v2 | features({PF_AVX, PF_XSAVE}), v3, "AVX2"},
        {v3 & ~feature_bit(PF_FMA), v3, "FMA"},
        {v3 & ~(feature_bit(PF_LZCNT) | feature_bit(PF_MOVBE)), v3, "LZCNT"},
        {v2, v3, "AVX"},
        {v3, v4, "AVX-512F"},
        {v4 & ~feature_bit(PF_AVX512VL), v4, "AVX-512VL"},
        {0, v2, "CMPXCHG16B"},
        {v2 & ~feature_bit(PF_SSE4_1), v2, "SSE4.1"},
        {v2 & ~feature_bit(PF_LAHF_SAHF), v3, "LAHF/SAHF"},
    };
    for (const refused& c : cases) {
        EXPECT_EQ(refusal(c.present, c.needed),
                  std::string("quentaro87: this processor lacks ") + c.missing + ", which this build needs; use quentaro\n")
            << c.missing;
    }
}

// The unit tests are built against each core: the portable one must run on
// the baseline, and whichever it is, this processor runs it.
TEST(processor_check, the_linked_core_needs_what_its_options_give_and_this_processor_has_it) {
#if !defined(__SSE3__) && !defined(__AVX__)
    EXPECT_EQ(features_needed, 0u);
#else
    EXPECT_NE(features_needed, 0u);
#endif
    char line[80];
    EXPECT_EQ(refusal_line(processor_features(), features_needed, line, sizeof line), 0u);
}

// What CPUID gives, feature by feature, against the flags Linux shows in
// /proc/cpuinfo (which also leaves out AVX when the system does not save its
// registers).
TEST(processor_check, this_processor_offers_what_the_kernel_reports) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the features known are those of x86-64";
#endif
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string word; words >> word;) flags.insert(word);
        break;
    }
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
    const char* kernel_names[PF_COUNT] = {
        "cx16", "lahf_lm", "popcnt", "pni",   "ssse3", "sse4_1", "sse4_2", "avx",     "avx2",     "bmi1",     "bmi2",
        "f16c", "fma",     "abm",    "movbe", "xsave", "avx512f", "avx512bw", "avx512cd", "avx512dq", "avx512vl",
    };
    feature_set present = processor_features();
    for (int f = 0; f < PF_COUNT; ++f) {
        EXPECT_EQ((present & feature_bit(static_cast<processor_feature>(f))) != 0, flags.count(kernel_names[f]) == 1)
            << feature_name(static_cast<processor_feature>(f));
    }
}

}  // namespace
