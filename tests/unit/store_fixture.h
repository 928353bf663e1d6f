// SPDX-License-Identifier: GPL-3.0-or-later
// Shared ground for the unit tests that run the calculator: every test runs in
// a fresh temporary directory (overflow files are named in the current
// directory) and starts with the program's state as start-up leaves it: an
// empty variable tree, no temporaries, no pending error, the overflow name
// counter at 1 and no forced allocation failure. Everything is freed, and the
// directory removed, when the test ends. Also values and arrays made by hand,
// and statement files run with their output captured.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/program.h"
#include "driver/statement_loop.h"
#include "eval/stacks.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/storage.h"

class store_test : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "quentaro-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        std::filesystem::current_path(directory);
        reset_store();
    }

public:
    void TearDown() override {
        reset_store();
        std::filesystem::current_path(home);
        ::chmod(directory.c_str(), 0700);  // a test may have made it read-only
        std::filesystem::remove_all(directory);
    }

    static void reset_store() {
        end_program();
        start_program();
    }

    // The names in the run directory, sorted.
    static std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A one-element unnamed value, as the compiler makes constants.
    static std::unique_ptr<matrix> number(double x) {
        auto m = make_matrix(nullptr, 1, nullptr);
        m->single_element = x;
        return m;
    }

    // An unnamed matrix of the given shape with zeroed elements.
    static std::unique_ptr<matrix> shaped(std::vector<uint32_t> dims) {
        return make_matrix(nullptr, static_cast<int>(dims.size()), dims.data());
    }

    // Whether the tree holds a variable of that name.
    static bool exists(const char* name) {
        find_variable(name);
        return last_lookup_found;
    }

    // A record with a shape and no storage, as a model for `make_work_matrix`.
    static std::unique_ptr<matrix> model(std::vector<uint32_t> dims) {
        auto m = try_new<matrix>();
        m->dim_count = static_cast<uint16_t>(dims.size());
        m->element_count = 1;
        for (std::size_t k = 0; k < dims.size(); ++k) {
            m->dims[k] = dims[k];
            m->element_count *= dims[k];
        }
        return m;
    }

    // A named one-element variable, as on a name's first use.
    static matrix* variable(const char* name) { return create_variable(try_copy_text(name), 1, nullptr); }

    // Declares `name` with the given dimension values, pushed in the order
    // written; `failing_allocation` (when 0 or more) counts the allocations of
    // the declaration itself up to one that fails.
    matrix* declare(const char* name, const std::vector<double>& values, long failing_allocation = -1) {
        eval_state state;
        held.clear();
        for (double x : values) {
            held.push_back(number(x));
            push_operand(state, held.back().get());
        }
        allocation_failure_countdown = failing_allocation;
        return declare_array(name, static_cast<int>(values.size()), state);
    }

    // The elements of `m` in linear order.
    static std::vector<double> elements_of(const matrix* m) {
        EXPECT_EQ(error_code, 0) << "reading elements with an error pending";
        std::vector<double> values;
        visit_elements(m, [&](const double* x, uint32_t, uint32_t count) {
            values.insert(values.end(), x, x + count);
            return true;
        });
        return values;
    }

    // Writes `values` as the elements of `m` in linear order, piece by piece.
    static void write_elements(matrix* m, const std::vector<double>& values) {
        storage_handle h = open_storage(m, storage_mode::update);
        for_each_piece(m->element_count, [&](uint32_t first, uint32_t count) {
            double* r = h.piece_room(first);
            if (error_code) return false;
            std::copy_n(values.begin() + first, count, r);
            h.write_piece(first, count);
            return true;
        });
    }

    // What the program prints on standard output while `run` runs.
    template <class Run>
    static std::string printed_while(Run run) {
        std::fflush(stdout);
        int saved = ::dup(STDOUT_FILENO);
        int out = ::open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        run();
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::stringstream content;
        content << std::ifstream("output.txt", std::ios::binary).rdbuf();
        std::filesystem::remove("output.txt");
        return content.str();
    }

    static constexpr const char* STATEMENT_FILE = "statements.txt";

    static void write_statement_file(const std::string& text) {
        std::ofstream(STATEMENT_FILE, std::ios::binary) << text;
    }

    // Runs `text` as a statement file.
    static void run_statement_file(const std::string& text) {
        write_statement_file(text);
        run_file(STATEMENT_FILE);
        std::filesystem::remove(STATEMENT_FILE);
    }

    std::filesystem::path home;
    std::filesystem::path directory;
    std::vector<std::unique_ptr<matrix>> held;  // operands pushed by `declare`
};
