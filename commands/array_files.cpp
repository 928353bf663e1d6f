// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing data files. Both stream: reading takes the file in
// chunks of whole lines and keeps the values read in a spool (one piece in
// memory, then an unnamed file in the current directory), since the shape,
// and so the array, is known only at the end; the array is then made aside
// (a temporary meanwhile, which the program's end frees should a signal bring
// it), filled from the spool and only then entered as the variable, so that a
// failure anywhere leaves every variable as it was and no file behind.
// Writing formats pieces of the array's elements into a buffer that goes to a
// file_replacement.
//
// Numbers are read with std::from_chars, which gives the nearest double as the
// C library does; the rare texts it leaves to others (a value beyond the range
// of doubles, a NaN with a payload) are read by strtod itself.
#include "commands/array_files.h"

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/command_text.h"
#include "commands/file_replacement.h"
#include "compiler/name_tables.h"
#include "driver/errors.h"
#include "driver/signals.h"
#include "eval/stacks.h"
#include "store/alloc.h"
#include "store/matrix.h"
#include "store/storage.h"

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;   // bytes a read asks for; a longer line doubles the buffer
constexpr std::size_t WRITE_CHUNK = std::size_t{1} << 20;  // bytes of text gathered for each write
constexpr uint64_t MAX_ELEMENTS = 4294967295u;            // a matrix counts its elements in 32 bits
constexpr int SHOWN_FIELD = 40;                           // characters of a bad field shown in its message
constexpr char SHAPE_COMMENT[] = "# dimensions:";

// Blanks within a line: the white space other than the line end.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// Every line in a buffer ends with '\n', which stops this.
const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// The C library's value of the number [begin, end), for the texts
// std::from_chars leaves alone: beyond the doubles (strtod gives an infinity,
// a zero or a denormal) and NaNs with a payload.
[[gnu::noinline]] double library_value(const char* begin, const char* end) {
    std::string text(begin, end);
    return std::strtod(text.c_str(), nullptr);
}

// The number at `p` (up to `limit`), with an optional sign: false when none
// starts there, else `*x` and `*end` after its last character. Inline: it is
// the inner loop of reading.
[[gnu::always_inline]] inline bool scan_value(const char* p, const char* limit, double* x, const char** end) {
    if (*p == '+' && p[1] != '-' && p[1] != '+') ++p;
    auto [stop, failure] = std::from_chars(p, limit, *x);
    if (failure == std::errc::invalid_argument) return false;
    if (failure == std::errc::result_out_of_range || (std::isnan(*x) && stop[-1] == ')'))
        *x = library_value(p, stop);
    *end = stop;
    return true;
}

// Whether the field [begin, end) of a line is a number: the whole of it, or
// all between its double quotes but the blanks.
bool field_is_number(const char* begin, const char* end) {
    if (end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        ++begin;
        --end;
        while (begin < end && is_blank(*begin)) ++begin;
        while (end > begin && is_blank(end[-1])) --end;
    }
    if (begin == end) return false;
    double x;
    const char* stop;
    return scan_value(begin, end, &x, &stop) && stop == end;
}

// Calls visit(index, begin, end) for each field of the line [p, eol), counted
// from 1: fields end at a comma, a semicolon or a blank, a quoted one not
// before its closing quote; a separator at the end leaves an empty field.
template <class Visit>
void for_each_field(const char* p, const char* eol, Visit visit) {
    uint32_t index = 0;
    p = skip_blanks(p);
    for (;;) {
        const char* start = p;
        if (*p == '"') {
            const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(eol - p - 1));
            p = close ? static_cast<const char*>(close) + 1 : eol;
        }
        while (p < eol && *p != ',' && *p != ';' && !is_blank(*p)) ++p;
        visit(++index, start, p);
        const char* next = skip_blanks(p);
        if (next >= eol) return;
        if (*next == ',' || *next == ';') next = skip_blanks(next + 1);
        if (next >= eol) {
            visit(++index, next, next);
            return;
        }
        p = next;
    }
}

// Opens a data file for reading: an existing regular file (a FIFO is not
// waited for).
int open_data_file(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        set_error(59, "[%s]; %s", file.c_str(),
                  errno == ENOENT || errno == ENOTDIR ? "it does not exist" : "it can not be read");
        return -1;
    }
    struct stat status;
    const char* refusal = nullptr;
    if (::fstat(fd, &status) != 0)
        refusal = "it can not be read";
    else if (S_ISDIR(status.st_mode))
        refusal = "it is a directory";
    else if (!S_ISREG(status.st_mode))
        refusal = "it is no regular file";
    if (refusal) {
        ::close(fd);
        set_error(59, "[%s]; %s", file.c_str(), refusal);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Closes a descriptor on every path.
struct open_descriptor {
    int fd;
    explicit open_descriptor(int descriptor) : fd(descriptor) {}
    open_descriptor(const open_descriptor&) = delete;
    open_descriptor& operator=(const open_descriptor&) = delete;
    ~open_descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The values read so far, in linear order: the newest piece in memory, the
// pieces before it in a file of no name in the current directory, which
// vanishes when it is closed. A piece moves to and from that private regular
// file with one pread or pwrite, which moves all of it unless the disk is full
// or a size limit is met; any failure is error 21, as for the overflow file
// the values are meant for.
class value_spool {
public:
    explicit value_spool(const char* array) : name(array), piece(try_new_element_memory(PIECE_ELEMENTS)) {
        if (!piece) set_error(36);
    }
    value_spool(const value_spool&) = delete;
    value_spool& operator=(const value_spool&) = delete;
    ~value_spool() {
        if (fd >= 0) ::close(fd);
    }

    void add(double x) {
        if (used == PIECE_ELEMENTS) flush();
        piece[used++] = x;
    }
    uint64_t count() const { return stored + used; }
    // Copies elements first .. first + n - 1, which lie within one piece,
    // to `to`.
    void copy_out(uint32_t first, uint32_t n, double* to) {
        if (first >= stored) {
            std::memcpy(to, piece.get() + (first - stored), std::size_t{8} * n);
            return;
        }
        std::size_t bytes = std::size_t{8} * n;
        if (::pread(fd, to, bytes, off_t{8} * first) != static_cast<ssize_t>(bytes))
            set_error(21, "[%s] can not be read from", name);
    }

private:
    void flush();
    void open_file();

    const char* name;       // the array's, for messages
    element_memory piece;   // the newest values
    uint32_t used = 0;      // values in `piece`
    uint64_t stored = 0;    // values in the file before them
    int fd = -1;            // the file, once the first piece is full
};

void value_spool::open_file() {
    fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return;
    // A file system without unnamed files: a named one, removed at once.
    for (unsigned n = 1; fd < 0; ++n) {
        char spool_name[64];
        std::snprintf(spool_name, sizeof spool_name, ".quentaro-read-%ld-%u.tmp", static_cast<long>(::getpid()), n);
        fd = ::open(spool_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::unlink(spool_name);
        else if (errno != EEXIST)
            break;
    }
}

void value_spool::flush() {
    uint32_t n = used;
    used = 0;
    if (error_code) return;
    if (stored + n > MAX_ELEMENTS) {
        set_error(8, "[%s]; more than 4294967295 elements", name);
        return;
    }
    if (fd < 0) open_file();
    if (fd < 0) {
        set_error(21, "[%s] not found", name);
        return;
    }
    std::size_t bytes = std::size_t{8} * n;
    if (::pwrite(fd, piece.get(), bytes, off_t{8} * static_cast<off_t>(stored)) != static_cast<ssize_t>(bytes)) {
        set_error(21, "[%s] can not be written to", name);
        return;
    }
    stored += n;
}

// The lines of a data file, taken in chunks of whole lines: rows go to the
// spool, and the shape is checked and found as they come.
class data_reader {
public:
    data_reader(const std::string& file, value_spool& spool) : file_name(file.c_str()), values(spool) {}
    // Reads the file to its end and finds the shape.
    void read(int fd);

    int dim_count = 1;
    uint32_t dims[MAX_DIMENSIONS] = {1, 1, 1};

private:
    void take_lines(const char* p, const char* end);
    uint32_t take_row(const char* p, const char* limit, const char** next);
    void examine_line(const char* p, const char* eol);
    void end_row(uint32_t fields);
    void end_plane();
    void read_shape_comment(const char* p, const char* eol);
    void find_shape();

    const char* file_name;
    value_spool& values;
    uint32_t line_number = 0;     // of the line being taken
    bool header_allowed = true;   // no line but comments and blank ones yet
    uint32_t columns = 0;         // fields of the first row
    uint32_t first_row_line = 0;
    uint32_t rows = 0;            // rows of the first plane, once it has ended
    uint32_t planes = 0;          // planes begun
    uint32_t rows_in_plane = 0;   // rows of the plane being read
    uint32_t last_row_line = 0;
    bool in_plane = false;        // the last line that was no comment was a row
    int shape_count = 0;          // sizes given by a first line "# dimensions: ..."
    uint32_t shape[MAX_DIMENSIONS] = {1, 1, 1};
};

void data_reader::read(int fd) {
    std::size_t capacity = READ_CHUNK;
    // One byte more for the line end a last line may lack.
    auto buffer = try_new_array<char>(capacity + 1);
    if (!buffer) {
        set_error(36);
        return;
    }
    std::size_t have = 0;
    while (!error_code) {
        // A read takes a MiB or so: an interrupt or an ending signal is acted
        // on between reads, so that a long file stops as promptly as any loop.
        if (interrupt_requested()) return;
        if (have == capacity) {
            // A line longer than the buffer: twice the room.
            auto larger = try_new_array<char>(2 * capacity + 1);
            if (!larger) {
                set_error(36);
                return;
            }
            std::memcpy(larger.get(), buffer.get(), have);
            buffer = std::move(larger);
            capacity *= 2;
        }
        ssize_t n = ::read(fd, buffer.get() + have, capacity - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set_error(59, "[%s]; it can not be read", file_name);
            return;
        }
        char* start = buffer.get();
        if (n == 0) {
            if (have > 0 && start[have - 1] != '\n') start[have++] = '\n';
            take_lines(start, start + have);
            break;
        }
        have += static_cast<std::size_t>(n);
        auto* last = static_cast<char*>(::memrchr(start, '\n', have));
        if (!last) continue;
        take_lines(start, last + 1);
        std::size_t rest = have - static_cast<std::size_t>(last + 1 - start);
        std::memmove(start, last + 1, rest);
        have = rest;
    }
    if (error_code) return;
    end_plane();
    if (error_code) return;
    if (planes == 0) {
        set_error(62, "[%s]", file_name);
        return;
    }
    find_shape();
}

void data_reader::take_lines(const char* p, const char* end) {
    // The byte order mark that some spreadsheets write before a UTF-8 text.
    constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
    if (line_number == 0 && end - p >= 3 && std::memcmp(p, byte_order_mark, 3) == 0) p += 3;
    while (p < end && !error_code) {
        ++line_number;
        const char* q = skip_blanks(p);
        if (*q == '\n') {
            end_plane();
            p = q + 1;
            continue;
        }
        if (*q != '#') {
            const char* next;
            if (uint32_t fields = take_row(q, end, &next)) {
                header_allowed = false;
                end_row(fields);
                p = next;
                continue;
            }
        }
        const char* eol = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
        if (*q == '#') {
            if (line_number == 1) read_shape_comment(q, eol);
        } else {
            examine_line(q, eol);
        }
        p = eol + 1;
    }
}

// A row of numbers, the common case, read straight into the spool: its field
// count, or 0 when some field is not a number (the line is then examined).
uint32_t data_reader::take_row(const char* p, const char* limit, const char** next) {
    uint32_t fields = 0;
    for (;;) {
        bool quoted = *p == '"';
        if (quoted) p = skip_blanks(p + 1);
        double x;
        if (!scan_value(p, limit, &x, &p)) return 0;
        if (quoted) {
            p = skip_blanks(p);
            if (*p != '"') return 0;
            ++p;
        }
        values.add(x);
        ++fields;
        const char* after = skip_blanks(p);
        if (*after == '\n') {
            *next = after + 1;
            return fields;
        }
        if (*after == ',' || *after == ';') {
            p = skip_blanks(after + 1);
            continue;
        }
        if (after == p) return 0;  // something right after the number
        p = after;
    }
}

// A line that is no row of numbers: the header when it comes first and holds
// no number at all, else the report of its first field that is no number.
void data_reader::examine_line(const char* p, const char* eol) {
    bool any_number = false;
    uint32_t bad_index = 0;
    const char* bad_begin = p;
    const char* bad_end = p;
    for_each_field(p, eol, [&](uint32_t index, const char* begin, const char* end) {
        if (field_is_number(begin, end))
            any_number = true;
        else if (!bad_index) {
            bad_index = index;
            bad_begin = begin;
            bad_end = end;
        }
    });
    bool header = header_allowed && !any_number;
    header_allowed = false;
    if (header) return;
    if (bad_begin == bad_end) {
        set_error(60, "[%s] line %u, field %u is empty", file_name, line_number, bad_index);
        return;
    }
    if (bad_end - bad_begin > SHOWN_FIELD) {
        set_error(60, "[%s] line %u, field %u begins %.*s", file_name, line_number, bad_index, SHOWN_FIELD, bad_begin);
        return;
    }
    set_error(60, "[%s] line %u, field %u: %.*s", file_name, line_number, bad_index,
              static_cast<int>(bad_end - bad_begin), bad_begin);
}

void data_reader::end_row(uint32_t fields) {
    if (columns == 0) {
        columns = fields;
        first_row_line = line_number;
    } else if (fields != columns) {
        set_error(61, "[%s] line %u: %u fields where line %u has %u", file_name, line_number, fields,
                  first_row_line, columns);
        return;
    }
    if (!in_plane) {
        in_plane = true;
        ++planes;
        rows_in_plane = 0;
    }
    ++rows_in_plane;
    if (planes > 1 && rows_in_plane > rows) {
        set_error(61, "[%s] line %u: plane %u has more rows than plane 1 (%u)", file_name, line_number, planes, rows);
        return;
    }
    last_row_line = line_number;
}

void data_reader::end_plane() {
    if (!in_plane) return;
    in_plane = false;
    if (planes == 1)
        rows = rows_in_plane;
    else if (rows_in_plane < rows)
        set_error(61, "[%s] line %u: plane %u ends after %u of the %u rows of plane 1", file_name, last_row_line,
                  planes, rows_in_plane, rows);
}

// "# dimensions: 4 x 1" (one to three sizes of at least 1) as the first line.
void data_reader::read_shape_comment(const char* p, const char* eol) {
    constexpr std::size_t length = sizeof SHAPE_COMMENT - 1;
    if (static_cast<std::size_t>(eol - p) < length || std::memcmp(p, SHAPE_COMMENT, length) != 0) return;
    uint32_t sizes[MAX_DIMENSIONS];
    int count = 0;
    for (p += length;;) {
        p = skip_blanks(p);
        auto [stop, failure] = std::from_chars(p, eol, sizes[count]);
        if (failure != std::errc() || sizes[count] == 0) return;
        ++count;
        p = skip_blanks(stop);
        if (p == eol) break;
        if (*p != 'x' || count == MAX_DIMENSIONS) return;
        ++p;
    }
    shape_count = count;
    for (int k = 0; k < count; ++k) shape[k] = sizes[k];
}

void data_reader::find_shape() {
    bool given = shape_count > 0 && shape[0] == rows && (shape_count >= 2 ? shape[1] : 1) == columns &&
                 (shape_count == 3 ? shape[2] : 1) == planes;
    if (given)
        dim_count = shape_count;
    else
        dim_count = planes > 1 ? 3 : columns > 1 ? 2 : 1;
    dims[0] = rows;
    dims[1] = columns;
    dims[2] = planes;
}

// Moves the spool's values into `made`, piece by piece.
void fill_from(matrix* made, value_spool& values) {
    storage_handle to = open_storage(made, storage_mode::update);
    if (error_code) return;
    for_each_piece(made->element_count, [&](uint32_t first, uint32_t count) {
        double* room = to.piece_room(first);
        if (error_code) return false;
        values.copy_out(first, count, room);
        if (error_code) return false;
        to.write_piece(first, count);
        return true;
    });
}

// Whether the layout of a written file (rows, columns, planes) reads back as
// another shape, so that the file must say its dimensions.
bool layout_hides_shape(const matrix* m) {
    return (m->dim_count == 2 && m->dims[1] == 1) || (m->dim_count == 3 && m->dims[2] == 1);
}

}  // namespace

void read_array(const char* argument) {
    char name[MAX_NAME + 1];
    std::string file;
    scan_name_and_file(argument, "from", "read array: NAME from FILE", name, file);
    if (error_code) return;
    check_array_name(name);
    if (error_code) return;
    open_descriptor input(open_data_file(file));
    if (error_code) return;
    value_spool values(name);
    if (error_code) return;
    data_reader reader(file, values);
    reader.read(input.fd);
    if (error_code) return;
    if (values.count() > MAX_ELEMENTS) {
        set_error(8, "[%s]; more than 4294967295 elements", name);
        return;
    }
    auto copy = try_copy_text(name);
    if (!copy) {
        set_error(36);
        return;
    }
    // The array is a temporary while it is filled: the program's end, which a
    // signal may bring meanwhile, frees it and its overflow file.
    const std::size_t mark = temporary_mark();
    matrix* made = register_temporary(make_matrix(std::move(copy), reader.dim_count, reader.dims));
    if (error_code) return;
    fill_from(made, values);
    if (error_code) {
        free_temporaries_from(mark);
        return;
    }
    std::unique_ptr<matrix> filled = take_newest_temporary();
    assert(filled.get() == made);
    enter_variable(std::move(filled));
}

void write_array(const char* argument) {
    char name[MAX_NAME + 1];
    std::string file;
    scan_name_and_file(argument, "to", "write array: NAME to FILE", name, file);
    if (error_code) return;
    const matrix* m = existing_variable(name);
    if (error_code) return;
    // Room for one more value and its two line ends beyond the chunk.
    auto buffer = try_new_array<char>(WRITE_CHUNK + VALUE_TEXT_SIZE + 2);
    if (!buffer) {
        set_error(36);
        return;
    }
    file_replacement output(file.c_str());
    if (error_code) return;
    char* const start = buffer.get();
    char* out = start;
    if (layout_hides_shape(m)) {
        out += std::sprintf(out, "%s %lu", SHAPE_COMMENT, static_cast<unsigned long>(m->dims[0]));
        for (int k = 1; k < m->dim_count; ++k) out += std::sprintf(out, " x %lu", static_cast<unsigned long>(m->dims[k]));
        *out++ = '\n';
    }
    const uint32_t row_length = m->dim_count >= 2 ? m->dims[1] : 1;
    const uint32_t plane_rows = m->dim_count >= 2 ? m->dims[0] : m->element_count;
    uint32_t column = 0, row = 0, left = m->element_count;
    visit_elements(m, [&](const double* x, uint32_t, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            out = value_text(out, x[i]);
            --left;
            if (++column < row_length) {
                *out++ = ',';
            } else {
                column = 0;
                *out++ = '\n';
                if (++row == plane_rows) {
                    row = 0;
                    if (left > 0) *out++ = '\n';
                }
            }
            if (out - start >= static_cast<std::ptrdiff_t>(WRITE_CHUNK)) {
                output.write(start, static_cast<std::size_t>(out - start));
                out = start;
                if (error_code) return false;
            }
        }
        return true;
    });
    if (error_code) return;
    output.write(start, static_cast<std::size_t>(out - start));
    output.commit();
}
