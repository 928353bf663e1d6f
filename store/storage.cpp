// SPDX-License-Identifier: GPL-3.0-or-later
// Memory and overflow-file storage behind one handle. Overflow files are created
// exclusively (an existing name or link is skipped, never opened) and opened
// without following links or blocking; an open file must be a regular file of
// exactly its matrix's size. Elements pass between files and memory with pread
// and pwrite, whose failures are error 21, so that a full disk, a file-size
// limit or a file cut short by another process never stops the program.
// The piece buffers that file handles borrow are kept in `spare_buffers`.
#include "store/storage.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/errors.h"
#include "eval/stacks.h"
#include "store/alloc.h"

uint32_t overflow_counter = 1;

namespace {

// "TMP4294967295.$$$", the longest name the counter can give, and its terminator.
constexpr int OVERFLOW_NAME_SIZE = 18;
static_assert(OVERFLOW_NAME_SIZE == sizeof "TMP" - 1 + 10 + sizeof ".$$$");

// An operation has at most three files open (two sources and a result), so
// three buffers serve every operation after the first.
constexpr int SPARE_BUFFER_COUNT = 3;
element_memory spare_buffers[SPARE_BUFFER_COUNT];

constexpr std::align_val_t CACHE_LINE{64};

void set_storage_error(const matrix* m, const char* what) {
    char label[600];
    set_error(21, "%s %s", matrix_label(m, label, sizeof label), what);
}

const char* failure_of(storage_mode mode) {
    return mode == storage_mode::read ? "can not be read from" : "can not be written to";
}

// Opens the file of `m` and checks that it is a regular file holding exactly
// its elements (a file replaced by a pipe or a device is refused before it is
// ever read, and opening does not wait for a writer).
int open_overflow_file(const matrix* m, storage_mode mode) {
    int flags = (mode == storage_mode::read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(m->overflow_file.get(), flags);
    if (fd < 0) {
        set_storage_error(m, "not found");
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) != uint64_t{8} * m->element_count) {
        ::close(fd);
        set_storage_error(m, failure_of(mode));
        return -1;
    }
    return fd;
}

// Moves `bytes` bytes between the file and memory at `offset` (pread or
// pwrite, taking up what a call left over); false on a failure or at the end
// of the file.
template <class Transfer, class Bytes>
bool transfer_all(Transfer transfer, int fd, Bytes* memory, std::size_t bytes, off_t offset) {
    while (bytes > 0) {
        ssize_t n = transfer(fd, memory, bytes, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        memory += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool read_bytes(int fd, void* memory, std::size_t bytes, off_t offset) {
    return transfer_all(::pread, fd, static_cast<char*>(memory), bytes, offset);
}

bool write_bytes(int fd, const void* memory, std::size_t bytes, off_t offset) {
    return transfer_all(::pwrite, fd, static_cast<const char*>(memory), bytes, offset);
}

}  // namespace

void element_memory_deleter::operator()(double* p) const { ::operator delete[](p, CACHE_LINE); }

element_memory try_new_element_memory(std::size_t count) {
    if (detail::allocation_refused() || count > SIZE_MAX / sizeof(double)) return nullptr;
    return element_memory(static_cast<double*>(::operator new[](count * sizeof(double), CACHE_LINE, std::nothrow)));
}

void overflow_file_deleter::operator()(char* name) const {
    ::unlink(name);
    std::unique_ptr<char[]> drop(name);
}

storage_handle& storage_handle::operator=(storage_handle&& other) noexcept {
    if (this != &other) {
        close();
        elements = other.elements;
        file_matrix = other.file_matrix;
        fd = other.fd;
        buffer = std::move(other.buffer);
        other.elements = nullptr;
        other.file_matrix = nullptr;
        other.fd = -1;
    }
    return *this;
}

void storage_handle::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (buffer) {
        for (auto& spare : spare_buffers) {
            if (!spare) {
                spare = std::move(buffer);
                break;
            }
        }
        buffer.reset();
    }
    elements = nullptr;
    file_matrix = nullptr;
}

double* storage_handle::file_buffer() {
    if (buffer) return buffer.get();
    if (fd < 0) return nullptr;
    for (auto& spare : spare_buffers) {
        if (spare) {
            buffer = std::move(spare);
            return buffer.get();
        }
    }
    buffer = try_new_element_memory(PIECE_ELEMENTS);
    if (!buffer) set_error(36);
    return buffer.get();
}

const double* storage_handle::read_file_piece(uint32_t first, uint32_t count) {
    double* piece = file_buffer();
    if (!piece) return nullptr;
    if (!read_bytes(fd, piece, std::size_t{8} * count, off_t{8} * first)) {
        set_storage_error(file_matrix, "can not be read from");
        return nullptr;
    }
    return piece;
}

void storage_handle::write_file_piece(uint32_t first, uint32_t count) {
    if (!buffer) return;
    if (!write_bytes(fd, buffer.get(), std::size_t{8} * count, off_t{8} * first))
        set_storage_error(file_matrix, "can not be written to");
}

storage_handle open_file_storage(const matrix* m, storage_mode mode) {
    int fd = open_overflow_file(m, mode);
    if (fd < 0) return storage_handle();
    return storage_handle(m, fd);
}

whole_elements::whole_elements(const matrix* m, storage_mode mode) : owner(m) {
    if (error_code) return;
    if (!m->overflow_file) {
        data = m->elements;
        return;
    }
    int fd = open_overflow_file(m, mode);
    if (fd < 0) return;
    copy = try_new_element_memory(m->element_count);
    bool read = copy && read_bytes(fd, copy.get(), std::size_t{8} * m->element_count, 0);
    ::close(fd);
    if (!copy) {
        set_error(36);
        return;
    }
    if (!read) {
        set_storage_error(m, failure_of(mode));
        copy.reset();
        return;
    }
    data = copy.get();
}

void whole_elements::write_back() {
    if (error_code || !copy) return;
    int fd = open_overflow_file(owner, storage_mode::update);
    if (fd < 0) return;
    bool written = write_bytes(fd, copy.get(), std::size_t{8} * owner->element_count, 0);
    ::close(fd);
    if (!written) set_storage_error(owner, "can not be written to");
}

double read_one_element(const matrix* m, uint32_t k) {
    if (error_code) return 0.0;
    if (!m->overflow_file) return m->elements[k];
    int fd = open_overflow_file(m, storage_mode::read);
    if (fd < 0) return 0.0;
    double x = 0.0;
    bool read = read_bytes(fd, &x, sizeof x, off_t{8} * k);
    ::close(fd);
    if (!read) {
        set_storage_error(m, "can not be read from");
        return 0.0;
    }
    return x;
}

void write_one_element(matrix* m, uint32_t k, double x) {
    if (error_code) return;
    if (!m->overflow_file) {
        m->elements[k] = x;
        return;
    }
    int fd = open_overflow_file(m, storage_mode::update);
    if (fd < 0) return;
    bool written = write_bytes(fd, &x, sizeof x, off_t{8} * k);
    ::close(fd);
    if (!written) set_storage_error(m, "can not be written to");
}

namespace {

// Whether `m`'s file is, without opening it, a regular file of this user's
// that they may read and write and that holds exactly the elements of `m`.
bool plainly_intact(const matrix* m) {
    struct stat status;
    return ::lstat(m->overflow_file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 0600) == 0600 &&
           static_cast<uint64_t>(status.st_size) == uint64_t{8} * m->element_count;
}

}  // namespace

bool take_over_elements(matrix* target, const matrix* value) {
    if (error_code || value->name || !value->overflow_file || !target->overflow_file ||
        value->element_count != target->element_count)
        return false;
    // Anything unusual about either file is left to the copy, which reports it
    // as it always has; so is a file system that cannot exchange names.
    if (!plainly_intact(value) || !plainly_intact(target)) return false;
    return ::renameat2(AT_FDCWD, value->overflow_file.get(), AT_FDCWD, target->overflow_file.get(),
                       RENAME_EXCHANGE) == 0;
}

void free_storage_buffers() {
    for (auto& spare : spare_buffers) spare.reset();
}

double pop_step_value(eval_state& state) {
    matrix* step = pop_operand(state);
    if (error_code) return 0.0;
    if (step->element_count != 1) {
        set_error(51);
        return 0.0;
    }
    return first_element(step);
}

void give_zeroed_storage(matrix* m) {
    if (m->element_count == 1) {
        m->single_element = 0.0;
        m->elements = &m->single_element;
        return;
    }
    if (m->element_count <= MAX_MEMORY_ELEMENTS) {
        m->element_block = try_new_array<double>(m->element_count);
        m->elements = m->element_block.get();
        if (m->elements) return;
    }
    // Too large for one memory block, or no memory for it: the disk holds it.
    create_overflow_file(m);
}

matrix* make_work_matrix(const matrix* model) {
    auto fresh = try_new<matrix>();
    if (!fresh) {
        set_error(36);
        return nullptr;
    }
    // Entered at once, so that the temporaries free it whatever fails later.
    matrix* m = register_temporary(std::move(fresh));
    if (error_code) return nullptr;
    m->dim_count = model->dim_count;
    m->element_count = model->element_count;
    for (int k = 0; k < MAX_DIMENSIONS; ++k) m->dims[k] = model->dims[k];
    give_zeroed_storage(m);
    if (error_code) return nullptr;
    return m;
}

void create_overflow_file(matrix* m) {
    auto name = try_new_array<char>(OVERFLOW_NAME_SIZE);
    if (!name) {
        set_error(36);
        return;
    }
    int fd;
    for (;;) {
        std::snprintf(name.get(), OVERFLOW_NAME_SIZE, "TMP%u.$$$", overflow_counter++);
        fd = ::open(name.get(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        set_storage_error(m, "not found");
        return;
    }
    // The file is ours from here: its owner deletes it on every path.
    overflow_file_name file(name.release());
    off_t length = off_t{8} * m->element_count;
    // Either way the file reads as zeros and a file-size limit is met here.
    bool sized = m->name ? ::posix_fallocate(fd, 0, length) == 0 : ::ftruncate(fd, length) == 0;
    ::close(fd);
    if (!sized) {
        set_storage_error(m, "can not be written to");
        return;
    }
    m->overflow_file = std::move(file);
    m->elements = nullptr;
}

uint32_t to_unsigned_index(double x) {
    double f = std::floor(x);
    if (f >= 0.0 && f < 4294967296.0) return static_cast<uint32_t>(f);
    if (f < 0.0 && f >= -2147483648.0) return static_cast<uint32_t>(static_cast<int32_t>(f));
    return 4294967295u;  // no size can be exceeded by nothing: out of every range
}

void read_subscripts(const matrix* m, eval_state& state, uint32_t* subscripts) {
    for (int k = m->dim_count - 1; k >= 0; --k) {
        matrix* value = pop_operand(state);
        if (error_code) return;
        if (value->element_count != 1) {
            set_error(27);
            return;
        }
        double x = first_element(value);
        if (error_code) return;
        uint32_t s = to_unsigned_index(x);
        if (s > m->dims[k]) {
            char label[600];
            set_error(10, "%s", matrix_label(m, label, sizeof label));
            return;
        }
        subscripts[k] = s == 0 ? 1 : s;
    }
}

uint32_t linear_index(const matrix* m, const uint32_t* s) {
    switch (m->dim_count) {
    case 1: return s[0] - 1;
    case 2: return (s[0] - 1) * m->dims[1] + (s[1] - 1);
    default: return (s[2] - 1) * m->dims[0] * m->dims[1] + (s[0] - 1) * m->dims[1] + (s[1] - 1);
    }
}

void reset_storage() {
    overflow_counter = 1;
    free_storage_buffers();
}
