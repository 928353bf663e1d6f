// Element storage. A matrix keeps its elements in memory or in an overflow file
// (TMPn.$$$ in the current directory: headerless little-endian doubles, 8 bytes
// per element, in linear order). Opening a matrix's storage gives a handle
// through which element k is a plain memory access: a file is mapped for the
// length of one operation, so a write is in the file at once and no file stays
// open between operations. Also work matrices, subscripts and linear indices.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "store/matrix.h"

static_assert(std::endian::native == std::endian::little,
              "overflow files hold little-endian doubles and are mapped directly");

struct eval_state;

// The number tried next for an overflow file name: it starts at 1 and rises by
// one for every name tried during the run, taken or not.
extern uint32_t overflow_counter;

// As at start-up: the counter at 1.
void reset_storage();

enum class storage_mode { read, update };

// Access to the elements of one matrix for one operation. Move-only; closing is
// idempotent and happens at the latest when the handle goes out of scope.
class storage_handle {
public:
    storage_handle() = default;
    explicit storage_handle(double* elements) : data(elements) {}
    storage_handle(double* mapped, std::size_t length) : data(mapped), map_length(length) {}
    storage_handle(const storage_handle&) = delete;
    storage_handle& operator=(const storage_handle&) = delete;
    storage_handle(storage_handle&& other) noexcept { *this = static_cast<storage_handle&&>(other); }
    storage_handle& operator=(storage_handle&& other) noexcept {
        if (this != &other) {
            close();
            data = other.data;
            map_length = other.map_length;
            other.data = nullptr;
            other.map_length = 0;
        }
        return *this;
    }
    ~storage_handle() { close(); }
    void close() {
        if (map_length) unmap();
        data = nullptr;
    }

    double* data = nullptr;     // element 0 in memory or in the mapping
    std::size_t map_length = 0; // bytes mapped; 0 for memory

private:
    void unmap();
};

// Opens `m` for reading or for reading and writing. A failure sets error 21
// ("... not found") and returns an empty handle.
storage_handle open_file_storage(const matrix* m, storage_mode mode);
inline storage_handle open_storage(const matrix* m, storage_mode mode) {
    if (!m->overflow_file) return storage_handle(m->elements);
    return open_file_storage(m, mode);
}

inline double read_element(const matrix*, const storage_handle& h, uint32_t k) { return h.data[k]; }
inline void write_element(const matrix*, storage_handle& h, uint32_t k, double x) { h.data[k] = x; }

// Single elements, read or written at their position without mapping a file.
double read_one_element(const matrix* m, uint32_t k);
void write_one_element(matrix* m, uint32_t k, double x);
inline double first_element(const matrix* m) { return read_one_element(m, 0); }
inline void set_first_element(matrix* m, double x) { write_one_element(m, 0, x); }

// Pops a step argument that must be a single value (error 51).
double pop_step_value(eval_state& state);

// Gives `m` zeroed storage for its `element_count` elements: the record's own
// element for one, a memory block for up to 8191, else an overflow file.
void give_zeroed_storage(matrix* m);
// A new zeroed unnamed matrix shaped like `model`, entered in the temporary list.
matrix* make_work_matrix(const matrix* model);
// Gives `m` a new overflow file of `element_count` zero doubles.
void create_overflow_file(matrix* m);

// Pops one subscript per dimension of `m` into `subscripts` (1-based, a 0
// becoming 1) and checks them against the sizes.
void read_subscripts(const matrix* m, eval_state& state, uint32_t* subscripts);
uint32_t linear_index(const matrix* m, const uint32_t* subscripts);
// Converts a floored subscript or size as a 32-bit integer would: negative
// values wrap to large unsigned ones.
uint32_t to_unsigned_index(double x);
