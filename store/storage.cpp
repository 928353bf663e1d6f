// Memory and overflow-file storage behind one handle. Overflow files are created
// exclusively (an existing name or link is skipped, never opened) with their
// full size allocated, so that writing through a mapping cannot run out of disk.
#include "store/storage.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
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

void set_storage_error(const matrix* m, const char* what) {
    char label[600];
    set_error(21, "%s %s", matrix_label(m, label, sizeof label), what);
}

// Opens the file of `m` and checks it still holds all elements.
int open_overflow_file(const matrix* m, storage_mode mode) {
    int flags = (mode == storage_mode::read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(m->overflow_file.get(), flags);
    if (fd < 0) {
        set_storage_error(m, "not found");
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_size) < uint64_t{8} * m->element_count) {
        ::close(fd);
        set_storage_error(m, mode == storage_mode::read ? "can not be read from" : "can not be written to");
        return -1;
    }
    return fd;
}

}  // namespace

void overflow_file_deleter::operator()(char* name) const {
    ::unlink(name);
    std::unique_ptr<char[]> drop(name);
}

void storage_handle::unmap() {
    ::munmap(data, map_length);
    map_length = 0;
}

storage_handle open_file_storage(const matrix* m, storage_mode mode) {
    int fd = open_overflow_file(m, mode);
    if (fd < 0) return storage_handle();
    std::size_t length = std::size_t{8} * m->element_count;
    int protection = mode == storage_mode::read ? PROT_READ : PROT_READ | PROT_WRITE;
    // Reading maps the pages in at once. Writing needs each page made
    // writable, which populating for reading would only do a second time;
    // where the kernel can, all pages are made writable in one call.
    int flags = MAP_SHARED | (mode == storage_mode::read ? MAP_POPULATE : 0);
    void* mapped = ::mmap(nullptr, length, protection, flags, fd, 0);
    ::close(fd);
#ifdef MADV_POPULATE_WRITE
    if (mapped != MAP_FAILED && mode == storage_mode::update) ::madvise(mapped, length, MADV_POPULATE_WRITE);
#endif
    if (mapped == MAP_FAILED) {
        set_storage_error(m, mode == storage_mode::read ? "can not be read from" : "can not be written to");
        return storage_handle();
    }
    return storage_handle(static_cast<double*>(mapped), length);
}

double read_one_element(const matrix* m, uint32_t k) {
    if (error_code) return 0.0;
    if (!m->overflow_file) return m->elements[k];
    int fd = open_overflow_file(m, storage_mode::read);
    if (fd < 0) return 0.0;
    double x = 0.0;
    ssize_t n = ::pread(fd, &x, sizeof x, off_t{8} * k);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof x)) {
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
    ssize_t n = ::pwrite(fd, &x, sizeof x, off_t{8} * k);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof x)) set_storage_error(m, "can not be written to");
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
    int failure = ::posix_fallocate(fd, 0, length);
    ::close(fd);
    if (failure != 0) {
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

void reset_storage() { overflow_counter = 1; }
