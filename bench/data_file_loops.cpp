// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for read array: and write array:: plain loops that parse a data
// file's numbers with std::from_chars and print numbers with std::to_chars,
// reading and writing the file in chunks of 1 MiB as the calculator does,
// but with nothing else: no checks of the rows, no array, no storage.
//
//   data_file_loops print FILE COUNT COLUMNS  writes COUNT values, COLUMNS to a line,
//                                             comma-separated, in their shortest texts
//                                             (also the benchmark's data file)
//   data_file_loops parse FILE                parses every number of FILE
//   data_file_loops peak INPUT PROGRAM        runs PROGRAM with INPUT as its standard
//                                             input and prints its peak resident size
//                                             in KiB (this small program's own size at
//                                             the fork counts too, a few hundred KiB)
//
// The values come from a fixed sequence spread over many magnitudes, so that
// their texts are as long as those of measured data (about 19 bytes each).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 20;

// Values of every sign in [-1000, 1000) from a linear congruential sequence.
class value_sequence {
public:
    double next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) / 9007199254740992.0 * 2000.0 - 1000.0;
    }

private:
    uint64_t state = 12345;
};

int open_output(const char* name) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(name);
        std::exit(2);
    }
    return fd;
}

void write_all(int fd, const char* text, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, text, n);
        if (put <= 0) {
            std::perror("write");
            std::exit(2);
        }
        text += put;
        n -= static_cast<std::size_t>(put);
    }
}

// Prints COUNT values of the sequence, COLUMNS to a line.
int print_values(const char* name, long count, long columns) {
    int fd = open_output(name);
    auto buffer = std::make_unique<char[]>(CHUNK + 64);
    char* out = buffer.get();
    value_sequence values;
    for (long i = 0; i < count; ++i) {
        out = std::to_chars(out, out + 32, values.next()).ptr;
        *out++ = (i + 1) % columns == 0 ? '\n' : ',';
        if (out - buffer.get() >= static_cast<std::ptrdiff_t>(CHUNK)) {
            write_all(fd, buffer.get(), static_cast<std::size_t>(out - buffer.get()));
            out = buffer.get();
        }
    }
    write_all(fd, buffer.get(), static_cast<std::size_t>(out - buffer.get()));
    return ::close(fd) == 0 ? 0 : 1;
}

// Parses every number of the file: each is followed by one separator.
int parse_values(const char* name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(name);
        return 2;
    }
    auto buffer = std::make_unique<char[]>(CHUNK + 1);
    std::size_t have = 0;
    long count = 0;
    double sum = 0.0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get() + have, CHUNK - have);
        if (n < 0) return 2;
        char* start = buffer.get();
        char* end = start + have + n;
        // Only whole lines: the rest waits for the next chunk.
        char* last = n == 0 ? end : static_cast<char*>(::memrchr(start, '\n', have + n));
        if (!last) last = start;
        const char* p = start;
        while (p < last) {
            double x;
            auto [stop, failure] = std::from_chars(p, last, x);
            if (failure != std::errc()) return 2;
            sum += x;
            ++count;
            p = stop + 1;
        }
        have = static_cast<std::size_t>(end - (last + (n == 0 ? 0 : 1)));
        if (n == 0) break;
        std::memmove(start, last + 1, have);
    }
    ::close(fd);
    std::printf("%ld values, sum %.17g\n", count, sum);
    return 0;
}

// The peak resident size of one run of `program`, output thrown away.
int peak_size(const char* input, const char* program) {
    pid_t child = ::fork();
    if (child == 0) {
        int in = ::open(input, O_RDONLY);
        int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) _exit(127);
        ::execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    rusage usage;
    if (child < 0 || ::wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 2;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "print") == 0)
        return print_values(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "parse") == 0) return parse_values(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "peak") == 0) return peak_size(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s print FILE COUNT COLUMNS | parse FILE | peak INPUT PROGRAM\n", argv[0]);
    return 2;
}
