// SPDX-License-Identifier: GPL-3.0-or-later
// Memory and overflow-file storage behind one handle. Overflow files are created
// exclusively (an existing name or link is skipped, never opened) and opened
// without following links or blocking; an open file must be a regular file of
// exactly its matrix's size. Elements pass between files and memory with pread
// and pwrite, or are read from a read-only mapping of a large file under a
// SIGBUS guard; every failure is error 21, so that a full disk, a file-size
// limit or a file cut short by another process never stops the program.
// The piece buffers that file handles borrow are kept in `spare_buffers`, the
// mappings being read in `read_mappings`.
#include "store/storage.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "driver/errors.h"
#include "eval/stacks.h"
#include "store/alloc.h"

uint32_t overflow_counter = 1;
result_destination* offered_destination = nullptr;

namespace {

// "TMP4294967295.$$$", the longest name the counter can give, and its terminator.
constexpr int OVERFLOW_NAME_SIZE = 18;
static_assert(OVERFLOW_NAME_SIZE == sizeof "TMP" - 1 + 10 + sizeof ".$$$");

// An operation has at most three files open (two sources and a result), so
// three buffers serve every operation after the first.
constexpr int SPARE_BUFFER_COUNT = 3;
element_memory spare_buffers[SPARE_BUFFER_COUNT];

constexpr std::align_val_t CACHE_LINE{64};

// The read-only mappings of files being read (an operation reads at most two
// files at once), watched by the SIGBUS guard: a file cut short by another
// process while it is mapped raises SIGBUS where a page beyond its new end is
// read. The guard maps a page of zeros over that page, notes the cut and
// returns, so that the read goes on and the reader reports error 21 after
// the piece; any other SIGBUS gets the action it had before.
struct read_mapping {
    const char* volatile start;  // none when the slot is free
    volatile std::size_t length;
    volatile std::sig_atomic_t cut;
};
constexpr int MAPPING_SLOTS = 2;
read_mapping read_mappings[MAPPING_SLOTS];
bool bus_guard_installed = false;
struct sigaction bus_action_before;  // what SIGBUS did before the guard
std::size_t page_size = 4096;

extern "C" void guard_mapped_reads(int number, siginfo_t* info, void* context) {
    const char* address = static_cast<const char*>(info->si_addr);
    for (read_mapping& m : read_mappings) {
        const char* start = m.start;
        if (!start || address < start || address >= start + m.length) continue;
        auto* page = const_cast<char*>(start + ((address - start) & ~(page_size - 1)));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;  // the read cannot go on
        m.cut = 1;
        return;
    }
    // Not a read of ours: as before the guard (the default action ends the
    // program when the faulting read is made again).
    ::sigaction(SIGBUS, &bus_action_before, nullptr);
    if (bus_action_before.sa_flags & SA_SIGINFO) {
        if (bus_action_before.sa_sigaction) bus_action_before.sa_sigaction(number, info, context);
    } else if (bus_action_before.sa_handler != SIG_DFL && bus_action_before.sa_handler != SIG_IGN) {
        bus_action_before.sa_handler(number);
    }
}

bool install_bus_guard() {
    if (bus_guard_installed) return true;
    long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0) page_size = static_cast<std::size_t>(size);
    struct sigaction guard = {};
    guard.sa_sigaction = guard_mapped_reads;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    bus_guard_installed = ::sigaction(SIGBUS, &guard, &bus_action_before) == 0;
    return bus_guard_installed;
}

// Maps the `bytes` bytes of the file `fd` for reading and enters the mapping
// in a free slot of the guard's watch; false (nothing mapped) when no slot is
// free or the mapping cannot be made (an address-space limit, say).
bool map_for_reading(int fd, std::size_t bytes, const double** elements, int* slot) {
    int free_slot = 0;
    while (free_slot < MAPPING_SLOTS && read_mappings[free_slot].start) ++free_slot;
    if (free_slot == MAPPING_SLOTS || !install_bus_guard()) return false;
    // The pages are mapped as they are first read (MAP_POPULATE, mapping them
    // all at once, measured slower up to 10^6 elements).
    void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    read_mapping& m = read_mappings[free_slot];
    m.cut = 0;
    m.length = bytes;
    m.start = static_cast<const char*>(p);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // watched before it is read
    *elements = static_cast<const double*>(p);
    *slot = free_slot;
    return true;
}

void unmap(int slot) {
    read_mapping& m = read_mappings[slot];
    const char* start = m.start;
    std::size_t length = m.length;
    m.start = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::munmap(const_cast<char*>(start), length);
}

void set_storage_error(const matrix* m, const char* what) {
    char label[600];
    set_error(21, "%s %s", matrix_label(m, label, sizeof label), what);
}

// Puts the name of the next overflow file to try into `name` (room for
// OVERFLOW_NAME_SIZE characters); the counter moves on.
void next_overflow_name(char* name) {
    std::snprintf(name, OVERFLOW_NAME_SIZE, "TMP%u.$$$", overflow_counter++);
}

// Whether the process may use the blocks a file system keeps back for the
// privileged (as ext4 lets a process with CAP_SYS_RESOURCE in effect).
bool may_use_reserved_blocks() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

// What the file system of the current directory tells of a new file of
// `bytes` bytes: whether an inode is left for it (where inodes are counted),
// and whether its data has room: the blocks free to this process, which take
// in those kept back for the privileged where this process may use them.
struct room_for_file {
    bool inode = true;
    bool data = true;
};
room_for_file room_on_disk(uint64_t bytes) {
    struct statvfs fs;
    if (::statvfs(".", &fs) != 0) return {};  // nothing known: nothing to refuse
    uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    uint64_t needed = block ? (bytes + block - 1) / block : 0;
    room_for_file room;
    room.inode = fs.f_files == 0 || fs.f_favail > 0;
    room.data = fs.f_bavail >= needed || (fs.f_bfree >= needed && may_use_reserved_blocks());
    return room;
}

// Whether this process may make a file in the current directory: it still
// exists, and the process may write and search it (on a file system that is
// not read-only).
bool directory_takes_files() {
    // getcwd fails with ENOENT just when the directory has been removed (a
    // path too long for the buffer is ERANGE).
    char path[256];
    if (!::getcwd(path, sizeof path) && errno == ENOENT) return false;
    return ::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether the file-size limit forbids a file of `bytes` (ftruncate to that
// length would fail with EFBIG).
bool beyond_file_size_limit(uint64_t bytes) {
    rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur;
}

void set_work_file_error(const char* what) { set_error(21, "%s %s", WORK_MATRIX_LABEL, what); }

// Takes the name a new work matrix's file of `bytes` would get, skipping the
// names that exist as `create_overflow_file` skips them, and finds out
// without making it whether that file could be made and given its length:
// error 21 as its creation would give it otherwise. Whether the disk has
// room for its elements goes into `destination`, for the operation to find
// out when it opens the destination to write them.
void claim_work_file(uint64_t bytes, result_destination& destination) {
    char name[OVERFLOW_NAME_SIZE];
    struct stat status;
    do next_overflow_name(name);
    while (::fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW) == 0);
    if (errno != ENOENT || !directory_takes_files()) {
        set_work_file_error("not found");
        return;
    }
    room_for_file room = room_on_disk(bytes);
    if (!room.inode) {
        set_work_file_error("not found");
        return;
    }
    if (beyond_file_size_limit(bytes)) {
        set_work_file_error("can not be written to");
        return;
    }
    destination.disk_has_room = room.data;
}

// Whether the work matrix of an operation's result shaped like `model` would
// be an overflow file of exactly the shape of `target`, an array held in one.
bool takes_result(const matrix* target, const matrix* model) {
    if (!target->overflow_file || model->element_count <= MAX_MEMORY_ELEMENTS ||
        model->element_count != target->element_count || model->dim_count != target->dim_count)
        return false;
    for (int k = 0; k < model->dim_count; ++k)
        if (model->dims[k] != target->dims[k]) return false;
    return true;
}

const char* failure_of(storage_mode mode) {
    return mode == storage_mode::update ? "can not be written to" : "can not be read from";
}

// Opens the file of `m` and checks that it is a regular file holding exactly
// its elements (a file replaced by a pipe or a device is refused before it is
// ever read, and opening does not wait for a writer).
int open_overflow_file(const matrix* m, storage_mode mode) {
    int flags = (mode == storage_mode::update ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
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
        mapped = other.mapped;
        mapping_slot = other.mapping_slot;
        other.elements = nullptr;
        other.file_matrix = nullptr;
        other.fd = -1;
        other.mapped = nullptr;
        other.mapping_slot = -1;
    }
    return *this;
}

void storage_handle::close() {
    if (mapping_slot >= 0) unmap(mapping_slot);
    mapping_slot = -1;
    mapped = nullptr;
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

void storage_handle::confirm_mapped_piece() {
    if (!read_mappings[mapping_slot].cut) return;
    read_mappings[mapping_slot].cut = 0;
    set_storage_error(file_matrix, "can not be read from");
}

void storage_handle::write_file_piece(uint32_t first, uint32_t count) {
    if (!buffer) return;
    if (!write_bytes(fd, buffer.get(), std::size_t{8} * count, off_t{8} * first))
        set_storage_error(file_matrix, "can not be written to");
}

storage_handle open_file_storage(const matrix* m, storage_mode mode) {
    // The taken destination is written instead of a new work matrix's file,
    // whose writing would have failed on a disk without room for it.
    if (mode == storage_mode::update && offered_destination && offered_destination->taken &&
        offered_destination->target == m && !offered_destination->disk_has_room) {
        set_work_file_error("can not be written to");
        return storage_handle();
    }
    int fd = open_overflow_file(m, mode);
    if (fd < 0) return storage_handle();
    const double* mapping;
    int slot;
    if (mode == storage_mode::read_mapped && m->element_count >= MAPPED_READ_ELEMENTS &&
        map_for_reading(fd, std::size_t{8} * m->element_count, &mapping, &slot))
        return storage_handle(m, fd, mapping, slot);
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
    bool read = copy && (mode == storage_mode::update ||
                         read_bytes(fd, copy.get(), std::size_t{8} * m->element_count, 0));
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

matrix* make_result_matrix(const matrix* model) {
    result_destination* destination = offered_destination;
    if (!destination || destination->taken || !takes_result(destination->target, model))
        return make_work_matrix(model);
    claim_work_file(uint64_t{8} * model->element_count, *destination);
    if (error_code) return nullptr;
    destination->taken = true;
    return destination->target;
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
        next_overflow_name(name.get());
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
    offered_destination = nullptr;
    free_storage_buffers();
    // No mapping outlives its operation; the guard stays installed.
}
