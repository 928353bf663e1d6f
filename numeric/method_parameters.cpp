// SPDX-License-Identifier: GPL-3.0-or-later
// Method parameters: _der_delta, _fund_der_delta, _tolerance, _max_iterations,
// _out_iterations.
#include "numeric/method_parameters.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/text.h"
#include "store/alloc.h"
#include "store/matrix.h"

namespace {

struct parameter_definition {
    const char* name;
    double start;
};

// 1.5e-5 is stored as the double just above it.
constexpr parameter_definition definitions[METHOD_PARAMETER_COUNT] = {
    {"_der_delta", 0.001},
    {"_fund_der_delta", std::bit_cast<double>(uint64_t{0x3EEF75104D551D6A})},
    {"_tolerance", 1e-12},
    {"_max_iterations", 100},
    {"_out_iterations", 0},
};

// Indexed by method_parameter_id, so the order of `definitions` must match that enum. The entries
// are null before init_method_parameters and after free_method_parameters.
std::unique_ptr<matrix> parameters[METHOD_PARAMETER_COUNT];

}  // namespace

void init_method_parameters() {
    for (int i = 0; i < METHOD_PARAMETER_COUNT; ++i) {
        parameters[i] = make_matrix(try_copy_text(definitions[i].name), 1, nullptr);
        // A failed name copy reaches make_matrix as a null name and still yields a record, so the
        // name is tested as well.
        if (!parameters[i] || !parameters[i]->name) {
            // Without memory for five small records the program cannot start.
            std::fputs("quentaro: out of memory\n", stderr);
            std::exit(1);
        }
        parameters[i]->single_element = definitions[i].start;
    }
}

void free_method_parameters() {
    // Pointers handed out by find_method_parameter dangle from here on.
    for (auto& parameter : parameters) parameter.reset();
}

matrix* find_method_parameter(const char* name) {
    if (name[0] != '_') return nullptr;
    char key[32];
    std::size_t n = std::strlen(name);
    // A name of 31 characters still fits with its terminator; a longer one cannot match, since the
    // longest parameter name has 15.
    if (n >= sizeof key) return nullptr;
    std::memcpy(key, name, n + 1);
    to_lower_text(key);
    for (int i = 0; i < METHOD_PARAMETER_COUNT; ++i)
        if (std::strcmp(key, definitions[i].name) == 0) return parameters[i].get();
    return nullptr;
}

// Reads the record without a null check, so it may only be called between init and free.
double method_value(method_parameter_id id) { return parameters[id]->single_element; }
