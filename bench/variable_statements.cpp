// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the statement files of the variable tree benchmark to standard
// output: COUNT variables named v0000001, v0000002, ... taken in ascending,
// descending or shuffled order (the same shuffle on every machine), then one
// operation on each of them in the same order.
//
//   variable_statements COUNT ORDER OPERATION
//
//   ORDER      ascending | descending | shuffled
//   OPERATION  create   "v0000001 = 1;" for each name, nothing more
//              lookup   the creations, then "x = v0000001;" for each name
//              list     the creations, then one "show variable list."
//              delete   the creations, then "delete variable: v0000001" for each name
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A fixed generator and a plain Fisher-Yates shuffle, so the order does not
// depend on the standard library's choice of algorithm.
std::vector<uint32_t> numbers_in_order(uint32_t count, const std::string& order) {
    std::vector<uint32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i) numbers[i] = order == "descending" ? count - i : i + 1;
    if (order == "shuffled") {
        uint64_t state = 0x2545F4914F6CDD1Dull;
        for (uint32_t i = count; i > 1; --i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::swap(numbers[i - 1], numbers[state % i]);
        }
    }
    return numbers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s COUNT ascending|descending|shuffled create|lookup|list|delete\n", argv[0]);
        return 2;
    }
    long count = std::strtol(argv[1], nullptr, 10);
    std::string order = argv[2];
    std::string operation = argv[3];
    bool known_order = order == "ascending" || order == "descending" || order == "shuffled";
    bool known_operation = operation == "create" || operation == "lookup" || operation == "list" || operation == "delete";
    if (count < 1 || count > 9999999 || !known_order || !known_operation) {
        std::fprintf(stderr, "%s: COUNT from 1 to 9999999, and a known order and operation\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> numbers = numbers_in_order(static_cast<uint32_t>(count), order);
    for (uint32_t n : numbers) std::printf("v%07u = %u;\n", n, n);
    if (operation == "lookup")
        for (uint32_t n : numbers) std::printf("x = v%07u;\n", n);
    if (operation == "list") std::printf("show variable list.\n");
    if (operation == "delete")
        for (uint32_t n : numbers) std::printf("delete variable: v%07u\n", n);
    return std::ferror(stdout) ? 1 : 0;
}
