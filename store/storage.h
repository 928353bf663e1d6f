// SPDX-License-Identifier: GPL-3.0-or-later
// Element storage. A matrix keeps its elements in memory or in an overflow file
// (TMPn.$$$ in the current directory: headerless little-endian doubles, 8 bytes
// per element, in linear order). Opening a matrix's storage gives a handle for
// one operation, through which the operation reads and writes its elements in
// pieces of ascending linear order: a piece of a matrix in memory is its own
// elements, a piece of a file passes through a buffer with one pread or pwrite
// (a large file being read may be mapped instead), so a written piece is in
// the file at once and no file stays open between operations. Operations that
// need every element at once (the matrix product, the list methods) take a
// whole copy instead. Also work matrices (and the assignment target that an
// operation may write into instead of one), subscripts and linear indices.
//
// Module state: the name counter, the piece buffers that file handles borrow
// (kept for reuse, released by `free_storage_buffers`), the destination on
// offer, and the mappings of files being read with the SIGBUS guard that
// watches them (installed at the first mapping and kept).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/errors.h"
#include "driver/signals.h"
#include "store/matrix.h"

static_assert(std::endian::native == std::endian::little,
              "overflow files hold little-endian doubles and are read and written directly");

struct eval_state;

// Elements in one piece of a file: 256 KiB, long enough for the fixed cost of
// each read or write not to count and short enough for the buffers of an
// operation's two sources and its result to stay near the processor (pieces
// of 128 KiB and 512 KiB measured slower).
constexpr uint32_t PIECE_ELEMENTS = 32768;
static_assert(PIECE_ELEMENTS > MAX_MEMORY_ELEMENTS, "a matrix in memory is always one piece");

// Element memory that starts on a cache line, for pieces and whole copies of
// files: the kernel copies between the page cache and such memory several
// times faster than into memory a few bytes off a line.
struct element_memory_deleter {
    void operator()(double* p) const;
};
using element_memory = std::unique_ptr<double[], element_memory_deleter>;
// Room for `count` elements, not cleared, or null when memory is short.
element_memory try_new_element_memory(std::size_t count);

// The number tried next for an overflow file name: it starts at 1 and rises by
// one for every name tried during the run, taken or not.
extern uint32_t overflow_counter;

// As at start-up: the counter at 1.
void reset_storage();

// How an operation opens a matrix's storage: `read` hands out each piece of
// a file only once it has been read whole; `read_mapped` reads a large file
// (MAPPED_READ_ELEMENTS or more) through a read-only mapping of it instead,
// whose pieces are the file's own memory in the page cache, so that the
// caller must `confirm_piece` after reading each one; `update` reads and
// writes.
enum class storage_mode { read, read_mapped, update };

// Files of three pieces or more (768 KiB) are mapped for `read_mapped`:
// below that, making and removing a mapping costs more than copying the
// pieces (measured: a sum or a + a per element at 65536 elements 1.5 ns
// copied, 1.6-1.8 mapped; at 100000 elements 1.2-1.4 copied, 1.1-1.3 mapped;
// at 10^6 1.3-1.5 copied, 1.0-1.3 mapped).
constexpr uint32_t MAPPED_READ_ELEMENTS = 3 * PIECE_ELEMENTS;

// Access to the elements of one matrix for one operation. Move-only; closing is
// idempotent and happens at the latest when the handle goes out of scope.
class storage_handle {
public:
    storage_handle() = default;
    explicit storage_handle(double* in_memory) : elements(in_memory) {}
    storage_handle(const matrix* m, int descriptor) : file_matrix(m), fd(descriptor) {}
    // A file mapped whole: `mapping` holds its elements, `slot` is the mapping's
    // place among those the SIGBUS guard watches.
    storage_handle(const matrix* m, int descriptor, const double* mapping, int slot)
        : file_matrix(m), fd(descriptor), mapped(mapping), mapping_slot(slot) {}
    storage_handle(const storage_handle&) = delete;
    storage_handle& operator=(const storage_handle&) = delete;
    storage_handle(storage_handle&& other) noexcept { *this = static_cast<storage_handle&&>(other); }
    storage_handle& operator=(storage_handle&& other) noexcept;
    ~storage_handle() { close(); }
    void close();

    // Elements first .. first + count - 1 (at most one piece) for reading: the
    // elements themselves in memory, the mapped file's, or this handle's
    // buffer read from the file. A short read sets error 21 ("... can not be
    // read from").
    const double* read_piece(uint32_t first, uint32_t count) {
        if (elements) return elements + first;
        if (mapped) return mapped + first;
        return read_file_piece(first, count);
    }
    // Called once the piece from `read_piece` has been read: a mapped file
    // found cut short by another process while it was read (the part beyond
    // its new end read as zeros) sets error 21 ("... can not be read from").
    void confirm_piece() {
        if (mapping_slot >= 0) confirm_mapped_piece();
    }
    // Where elements first .. first + count - 1 are to be put before
    // `write_piece`: the elements themselves in memory, else this handle's
    // buffer (null with error 36 when there is none).
    double* piece_room(uint32_t first) { return elements ? elements + first : file_buffer(); }
    // Writes the piece put into `piece_room` to the file (nothing to do in
    // memory). A failed write sets error 21 ("... can not be written to").
    void write_piece(uint32_t first, uint32_t count) {
        if (!elements) write_file_piece(first, count);
    }

private:
    const double* read_file_piece(uint32_t first, uint32_t count);
    void write_file_piece(uint32_t first, uint32_t count);
    double* file_buffer();
    void confirm_mapped_piece();

    double* elements = nullptr;         // element 0 of a matrix in memory
    const matrix* file_matrix = nullptr;  // the matrix whose file is open, for messages
    int fd = -1;                        // that file, open for this operation
    element_memory buffer;              // a borrowed piece buffer, once needed
    const double* mapped = nullptr;     // the file's elements, mapped read-only
    int mapping_slot = -1;              // the mapping's place in the SIGBUS guard's watch
};

// Opens `m` for reading or for reading and writing. A failure sets error 21
// ("... not found" when the file cannot be opened, "... can not be read from"
// or "... can not be written to" when it is no regular file of exactly the
// matrix's size) and returns an empty handle.
storage_handle open_file_storage(const matrix* m, storage_mode mode);
inline storage_handle open_storage(const matrix* m, storage_mode mode) {
    if (!m->overflow_file) return storage_handle(m->elements);
    return open_file_storage(m, mode);
}

// Calls visit(first, count) for the pieces that cover elements 0 .. total - 1
// in ascending order, until `visit` returns false or an error is set. A signal
// is looked for before each piece (driver/signals.h), so that every element
// loop stops within a piece's time when interrupted.
template <class Visit>
void for_each_piece(uint32_t total, Visit visit) {
    for (uint32_t first = 0; first < total && !error_code;) {
        if (interrupt_requested()) return;
        uint32_t count = std::min(total - first, PIECE_ELEMENTS);
        if (!visit(first, count)) return;
        first += count;
    }
}

// result[k] = f(a[k], b[k]) piece by piece: combine(x, y, r, count) gets the
// pieces of a and b (the same one when a is b) and the result's.
template <class Combine>
void combine_elements(const matrix* a, const matrix* b, matrix* result, Combine combine) {
    // Matrices in memory are one piece each: no handle is needed.
    if (!error_code && a->elements && b->elements && result->elements) {
        combine(a->elements, b->elements, result->elements, result->element_count);
        return;
    }
    storage_handle left = open_storage(a, storage_mode::read_mapped);
    if (error_code) return;
    storage_handle right;
    if (b != a) {
        right = open_storage(b, storage_mode::read_mapped);
        if (error_code) return;
    }
    storage_handle to = open_storage(result, storage_mode::update);
    if (error_code) return;
    for_each_piece(result->element_count, [&](uint32_t first, uint32_t count) {
        const double* x = left.read_piece(first, count);
        const double* y = b == a ? x : right.read_piece(first, count);
        double* r = to.piece_room(first);
        if (error_code) return false;
        combine(x, y, r, count);
        left.confirm_piece();
        right.confirm_piece();
        if (error_code) return false;
        to.write_piece(first, count);
        return true;
    });
}

// result[k] = f(x[k]) piece by piece: map(x, r, count) fills the result's piece
// r from the source's piece x. Opens and closes both storages.
template <class Map>
void map_elements(const matrix* source, matrix* result, Map map) {
    combine_elements(source, source, result,
                     [&map](const double* x, const double*, double* r, uint32_t count) { map(x, r, count); });
}

// Calls visit(x, first, count) for the pieces of `source` in ascending order
// until it returns false (or a piece turns out cut short, error 21, after its
// visit). Opens and closes the storage.
template <class Visit>
void visit_elements(const matrix* source, Visit visit) {
    storage_handle from = open_storage(source, storage_mode::read_mapped);
    if (error_code) return;
    for_each_piece(source->element_count, [&](uint32_t first, uint32_t count) {
        const double* x = from.read_piece(first, count);
        if (error_code) return false;
        bool go_on = visit(x, first, count);
        from.confirm_piece();
        return go_on;
    });
}

// Every element of one matrix in memory at once, for an operation that reads
// them out of order: the matrix's own elements, or a copy read from its file
// (error 36 when memory for it is short). For a result (`update`), the copy is
// not read from the file: the caller writes every element, then `write_back`
// puts the copy into the file. The file is open only inside each call.
class whole_elements {
public:
    whole_elements(const matrix* m, storage_mode mode);
    void write_back();
    double* data = nullptr;  // all elements; null after a failure

private:
    const matrix* owner;
    element_memory copy;
};

// Single elements, read or written at their position without a buffer.
double read_one_element(const matrix* m, uint32_t k);
void write_one_element(matrix* m, uint32_t k, double x);
inline double first_element(const matrix* m) { return read_one_element(m, 0); }
inline void set_first_element(matrix* m, double x) { write_one_element(m, 0, x); }

// Whole-array assignment without a copy: when `value` is a work matrix held in
// a file of `target`'s size, the two files exchange their names, so that the
// target's name holds the value's elements and the value's name (deleted when
// the value is freed) the target's old ones. Returns false, with nothing
// changed, where the files cannot be exchanged or either is not as the
// calculator left it: the elements must then be copied.
bool take_over_elements(matrix* target, const matrix* value);

// Releases the piece buffers kept for reuse.
void free_storage_buffers();

// The target of an assignment, offered to the last operation of the value
// being assigned to it. An element-by-element operation whose result would be
// a work matrix in an overflow file of exactly the target's shape takes it:
// the operation writes its elements straight into the target's file, piece
// by piece, instead of into a new file that the assignment would then take
// over or copy. Reading a piece and then writing the same piece is safe when
// the target is also an operand. The work matrix's name is still taken from
// the counter, and what would have stopped its creation (or the writing of
// its elements) still stops the operation, before the target is written.
struct result_destination {
    matrix* target = nullptr;   // a variable held in an overflow file
    bool taken = false;         // the operation's result is the target itself
    bool disk_has_room = true;  // for the work matrix's elements, when taken
};

// The destination on offer to the operation being applied: set by the
// evaluation machine around the last operation of an assignment's value
// only, none at any other time.
extern result_destination* offered_destination;

// The result of an element-by-element operation shaped like `model`: the
// offered destination where it can take the result (marked taken), else a
// new work matrix as `make_work_matrix` makes it.
matrix* make_result_matrix(const matrix* model);

// Pops a step argument that must be a single value (error 51).
double pop_step_value(eval_state& state);

// Gives `m` zeroed storage for its `element_count` elements: the record's own
// element for one, a memory block for up to 8191, else an overflow file.
void give_zeroed_storage(matrix* m);
// A new zeroed unnamed matrix shaped like `model`, entered in the temporary list.
matrix* make_work_matrix(const matrix* model);
// Gives `m` a new overflow file of `element_count` zero doubles. A named
// array's file has its room on the disk taken at once, so that writing into it
// later cannot run out of room; an unnamed matrix's file is sparse and takes
// its room as the operation that made it writes its elements (a full disk is
// then error 21 from that write).
void create_overflow_file(matrix* m);

// Pops one subscript per dimension of `m` into `subscripts` (1-based, a 0
// becoming 1) and checks them against the sizes.
void read_subscripts(const matrix* m, eval_state& state, uint32_t* subscripts);
uint32_t linear_index(const matrix* m, const uint32_t* subscripts);
// Converts a floored subscript or size as a 32-bit integer would: negative
// values wrap to large unsigned ones.
uint32_t to_unsigned_index(double x);
