// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh temporary directory that is the current directory for the life of a
// benchmark program: overflow files are named in the current directory, so
// the benchmarks never create them beside the user's files. The directory and
// everything in it are removed when the program ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

class bench_directory {
public:
    bench_directory() {
        home = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "quentaro-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        directory = pattern;
        std::filesystem::current_path(directory);
    }
    bench_directory(const bench_directory&) = delete;
    bench_directory& operator=(const bench_directory&) = delete;
    ~bench_directory() {
        std::error_code ignored;
        std::filesystem::current_path(home, ignored);
        std::filesystem::remove_all(directory, ignored);
    }

    // Overflow files in the directory: none should outlive the matrix that owns one.
    static int file_count() {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            (void)entry;
            ++count;
        }
        return count;
    }

private:
    std::filesystem::path home;
    std::filesystem::path directory;
};
