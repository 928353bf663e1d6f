// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: arbitrary bytes through the whole statement loop, three
// ways per input: as a statement file, as `-e` strings (the input cut at its
// NUL bytes) and as console input. Each run ends with the program's own finish
// and the next one begins with its own start, and after each run the target
// checks that no overflow file and no temporary file of a command outlived the
// finish.
//
// The target runs in a fresh directory of its own under $TMPDIR (overflow
// files and history files land there), with output going to /dev/null, a 1 MiB
// file-size limit (so huge arrays fail fast with error 21 instead of filling
// the disk, and huge products cannot be asked for), and COMSPEC and
// QUENTARO_GNUPLOT set to /bin/true so that `run command:` never runs what it
// is given and a plot draws nothing. The names of history files, of files
// `write array:` writes and of plot files may point anywhere: run the fuzzer
// as an unprivileged user
// (tests/fuzz/run_fuzzer.sh does). libFuzzer must not catch SIGXFSZ
// (-handle_xfsz=0): the program ignores it, as the calculator does.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/input.h"
#include "driver/options.h"
#include "driver/program.h"
#include "driver/statement_loop.h"

namespace {

std::string run_directory;

constexpr rlim_t FILE_SIZE_LIMIT = 1 << 20;

bool is_overflow_file_name(const char* name) {
    std::size_t n = std::strlen(name);
    return n > 7 && std::strncmp(name, "TMP", 3) == 0 && std::strcmp(name + n - 4, ".$$$") == 0;
}

// The new file of a data or plot file being replaced (.quentaro-PID-N.tmp), or
// the spool of a read when it has a name (.quentaro-read-PID-N.tmp): neither
// may outlive its command. PID is this process's id; a history file the input
// names may begin with .quentaro- as well, and may stay. The id is matched as
// a number, so that the fuzzer is never shown its digits as a string to try.
bool is_temporary_file_name(const char* name) {
    if (std::strncmp(name, ".quentaro-", 10) != 0) return false;
    const char* p = name + 10;
    if (std::strncmp(p, "read-", 5) == 0) p += 5;
    long id = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 12; ++p, ++digits) id = id * 10 + (*p - '0');
    return digits > 0 && *p == '-' && id == static_cast<long>(getpid());
}

// Deletes what a run may legitimately leave (history files); aborts, so that
// libFuzzer keeps the input, when an overflow file is still there.
void check_and_clean_directory(const char* mode) {
    DIR* dir = opendir(run_directory.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        if (is_overflow_file_name(name.c_str()) || is_temporary_file_name(name.c_str())) {
            std::fprintf(stderr, "file %s left behind after the %s run\n", name.c_str(), mode);
            std::abort();
        }
        if (name != "statements.txt" && name != "console.txt") unlink(name.c_str());
    }
}

void write_file(const char* name, const uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void finish(const char* mode) {
    finish_program(line_counter);
    check_and_clean_directory(mode);
    start_program();
}

// Removes the run directory when the fuzzer ends normally.
void remove_run_directory() {
    std::fflush(nullptr);
    check_and_clean_directory("last");
    unlink("statements.txt");
    unlink("console.txt");
    rmdir(run_directory.c_str());  // stays when libFuzzer put its job logs there
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* top = std::getenv("TMPDIR");
    std::string pattern = std::string(top && *top ? top : "/tmp") + "/quentaro-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::abort();
    run_directory = pattern;
    std::atexit(remove_run_directory);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    setenv("COMSPEC", "/bin/true", 1);
    setenv("QUENTARO_GNUPLOT", "/bin/true", 1);
    unsetenv("QUENTARO");
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
    setrlimit(RLIMIT_FSIZE, &limit);
    start_program();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // As a statement file.
    write_file("statements.txt", data, size);
    run_file("statements.txt");
    finish("statement file");

    // As `-e` strings: a command-line argument ends at its first NUL byte, so
    // every NUL-separated piece is one string option.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t nul = text.find('\0', start);
        pieces.push_back(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    std::vector<char*> arguments;
    char option[] = "-e";
    for (std::string& piece : pieces) {
        arguments.push_back(option);
        arguments.push_back(piece.data());
    }
    process_options(static_cast<int>(arguments.size()), arguments.data());
    if (!quit_requested) {
        // The console after the options, as the program runs it, with no input.
        if (!std::freopen("/dev/null", "r", stdin)) std::abort();
        run_console();
    }
    finish("-e string");

    // As console input.
    write_file("console.txt", data, size);
    if (!std::freopen("console.txt", "r", stdin)) std::abort();
    run_console();
    finish("console");
    return 0;
}
