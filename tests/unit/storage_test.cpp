// SPDX-License-Identifier: GPL-3.0-or-later
// Element storage: the linear element order, subscripts, the memory/overflow
// file boundary, overflow file names and contents, and the failures of making
// storage (refused shapes, files that cannot be made, memory that runs out).
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include "store_fixture.h"

namespace {

using storage_test = store_test;
namespace fs = std::filesystem;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

std::string content_of(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void make_file(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// Lets files grow to at most `bytes` while it lives; a longer write fails
// with EFBIG instead of killing the process.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_handler);
    }

private:
    rlimit saved{};
    void (*saved_handler)(int) = nullptr;
};

TEST(linear_index, follows_rows_columns_planes) {
    struct index_case { std::vector<uint32_t> dims, subscripts; uint32_t index; };
    const index_case cases[] = {
        {{5}, {1}, 0},
        {{5}, {5}, 4},
        {{2, 3}, {1, 1}, 0},
        {{2, 3}, {1, 3}, 2},
        {{2, 3}, {2, 1}, 3},
        {{2, 3}, {2, 3}, 5},
        {{2, 3, 4}, {1, 1, 1}, 0},
        {{2, 3, 4}, {2, 3, 1}, 5},
        {{2, 3, 4}, {1, 1, 2}, 6},
        {{2, 3, 4}, {2, 1, 3}, 15},
        {{2, 3, 4}, {2, 3, 4}, 23},
        {{65536, 65536}, {65536, 65536}, 4294967295u},
    };
    for (const auto& c : cases) {
        matrix m;
        m.dim_count = static_cast<uint16_t>(c.dims.size());
        for (std::size_t k = 0; k < c.dims.size(); ++k) m.dims[k] = c.dims[k];
        EXPECT_EQ(linear_index(&m, c.subscripts.data()), c.index) << ::testing::PrintToString(c.subscripts);
    }
}

TEST_F(storage_test, subscripts_are_floored_and_checked) {
    matrix* v = declare("v", {3});
    ASSERT_NE(v, nullptr);
    struct subscript_case { double x; uint32_t subscript; };  // 0: error 10
    const subscript_case cases[] = {
        {0, 1}, {-0.0, 1}, {0.5, 1}, {1.99, 1}, {2.9, 2}, {3, 3}, {3.999, 3},
        {4, 0}, {-1, 0}, {-0.5, 0}, {-4294967295.0, 0}, {1e30, 0}, {nan, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        clear_error();
        eval_state state;
        auto x = number(c.x);
        push_operand(state, x.get());
        uint32_t s[1] = {};
        read_subscripts(v, state, s);
        EXPECT_EQ(state.operand_top, -1);
        if (c.subscript) {
            EXPECT_EQ(error_code, 0);
            EXPECT_EQ(s[0], c.subscript);
        } else {
            EXPECT_EQ(error_code, 10);
            EXPECT_STREQ(error_detail, "[v]");
        }
    }
}

TEST_F(storage_test, the_last_subscript_is_on_top) {
    auto m = shaped({2, 3, 4});
    struct order_case { std::vector<double> pushed; std::vector<uint32_t> subscripts; };  // empty: error 10
    const order_case cases[] = {
        {{2, 3, 4}, {2, 3, 4}},
        {{1, 0, 2.5}, {1, 1, 2}},
        {{3, 1, 1}, {}},
        {{1, 4, 1}, {}},
        {{1, 1, 5}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pushed));
        clear_error();
        eval_state state;
        std::vector<std::unique_ptr<matrix>> values;
        for (double x : c.pushed) {
            values.push_back(number(x));
            push_operand(state, values.back().get());
        }
        uint32_t s[3] = {};
        read_subscripts(m.get(), state, s);
        if (c.subscripts.empty()) {
            EXPECT_EQ(error_code, 10);
            EXPECT_STREQ(error_detail, "--INTERNAL WORK MATRIX--");
        } else {
            EXPECT_EQ(error_code, 0);
            EXPECT_EQ(std::vector<uint32_t>(s, s + 3), c.subscripts);
        }
    }
}

TEST_F(storage_test, a_subscript_must_be_a_single_value) {
    matrix* v = declare("v", {3});
    ASSERT_NE(v, nullptr);
    const std::vector<uint32_t> shapes[] = {{2}, {1, 2}, {2, 1}, {1, 1, 2}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        clear_error();
        eval_state state;
        auto pair = shaped(shape);
        push_operand(state, pair.get());
        uint32_t s[1] = {};
        read_subscripts(v, state, s);
        EXPECT_EQ(error_code, 27);
        EXPECT_STREQ(error_detail, "");
    }
    // A 1 by 1 by 1 value is a single value, whatever its dimension count.
    clear_error();
    eval_state state;
    auto one = shaped({1, 1, 1});
    set_first_element(one.get(), 2);
    push_operand(state, one.get());
    uint32_t s[1] = {};
    read_subscripts(v, state, s);
    EXPECT_EQ(error_code, 0);
    EXPECT_EQ(s[0], 2u);
}

TEST_F(storage_test, more_than_8191_elements_go_to_an_overflow_file) {
    auto in_memory = model({8191});
    auto on_disk = model({128, 64});

    const matrix* small = make_work_matrix(in_memory.get());
    ASSERT_EQ(error_code, 0);
    EXPECT_FALSE(small->overflow_file);
    EXPECT_EQ(files(), std::vector<std::string>{});

    const matrix* large = make_work_matrix(on_disk.get());
    ASSERT_EQ(error_code, 0);
    ASSERT_TRUE(large->overflow_file);
    EXPECT_STREQ(large->overflow_file.get(), "TMP1.$$$");
    EXPECT_EQ(large->elements, nullptr);
    EXPECT_EQ(large->element_count, 8192u);
    EXPECT_EQ(large->dim_count, 2);
    EXPECT_EQ(large->dims[0], 128u);
    EXPECT_EQ(large->dims[1], 64u);
    struct stat status;
    ASSERT_EQ(::lstat("TMP1.$$$", &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(content_of("TMP1.$$$"), std::string(65536, '\0'));

    free_temporaries();
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(storage_test, a_taken_name_is_skipped_and_left_alone) {
    enum class kind { file, folder, dangling_link, link_to_file };
    const kind kinds[] = {kind::file, kind::folder, kind::dangling_link, kind::link_to_file};
    for (kind k : kinds) {
        SCOPED_TRACE(static_cast<int>(k));
        reset_store();
        fs::remove_all("TMP1.$$$");
        fs::remove_all("target");
        switch (k) {
        case kind::file: make_file("TMP1.$$$", "keep me"); break;
        case kind::folder: fs::create_directory("TMP1.$$$"); break;
        case kind::dangling_link: fs::create_symlink("target", "TMP1.$$$"); break;
        case kind::link_to_file:
            make_file("target", "keep me");
            fs::create_symlink("target", "TMP1.$$$");
            break;
        }
        auto shape = model({8192});
        const matrix* m = make_work_matrix(shape.get());
        ASSERT_EQ(error_code, 0);
        EXPECT_STREQ(m->overflow_file.get(), "TMP2.$$$");
        EXPECT_EQ(fs::file_size("TMP2.$$$"), 65536u);
        free_temporaries();
        EXPECT_FALSE(fs::exists(fs::symlink_status("TMP2.$$$")));
        switch (k) {
        case kind::file: EXPECT_EQ(content_of("TMP1.$$$"), "keep me"); break;
        case kind::folder: EXPECT_TRUE(fs::is_directory("TMP1.$$$")); break;
        case kind::dangling_link:
            EXPECT_TRUE(fs::is_symlink("TMP1.$$$"));
            EXPECT_FALSE(fs::exists("target"));
            break;
        case kind::link_to_file:
            EXPECT_TRUE(fs::is_symlink("TMP1.$$$"));
            EXPECT_EQ(content_of("target"), "keep me");
            break;
        }
    }
}

TEST_F(storage_test, the_name_counter_rises_for_every_name_tried) {
    make_file("TMP2.$$$", "");
    auto shape = model({8192});
    const char* expected[] = {"TMP1.$$$", "TMP3.$$$", "TMP4.$$$"};
    for (const char* name : expected) {
        const matrix* m = make_work_matrix(shape.get());
        ASSERT_EQ(error_code, 0);
        EXPECT_STREQ(m->overflow_file.get(), name);
    }
    // Names freed during the run are not used again.
    free_temporaries();
    EXPECT_STREQ(make_work_matrix(shape.get())->overflow_file.get(), "TMP5.$$$");
}

TEST_F(storage_test, file_elements_read_back_bit_for_bit) {
    const double unusual_values[] = {
        -0.0, 0.0, nan, -nan,
        std::bit_cast<double>(uint64_t{0x7ff8000000000123}),  // quiet, with a payload
        std::bit_cast<double>(uint64_t{0x7ff0000000000001}),  // signalling
        inf, -inf, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 0.1, -1e-300,
    };
    auto shape = model({8192});
    matrix* m = make_work_matrix(shape.get());
    ASSERT_EQ(error_code, 0);
    std::vector<double> written(m->element_count);
    for (uint32_t k = 0; k < m->element_count; ++k)
        written[k] = k < std::size(unusual_values) ? unusual_values[k] : static_cast<double>(k) / 7.0;
    write_elements(m, written);
    ASSERT_EQ(error_code, 0);
    // Single elements go straight to their place in the file.
    written[8191] = -0.0;
    write_one_element(m, 8191, -0.0);
    written[12] = nan;
    write_one_element(m, 12, nan);

    std::vector<double> read = elements_of(m);
    ASSERT_EQ(error_code, 0);
    std::string bytes = content_of(m->overflow_file.get());
    ASSERT_EQ(bytes.size(), 8u * m->element_count);
    for (uint32_t k = 0; k < m->element_count; ++k) {
        uint64_t bits = std::bit_cast<uint64_t>(written[k]);
        ASSERT_EQ(std::bit_cast<uint64_t>(read[k]), bits) << k;
        ASSERT_EQ(std::bit_cast<uint64_t>(read_one_element(m, k)), bits) << k;
        uint64_t stored = 0;  // little-endian, 8 bytes per element
        for (int b = 7; b >= 0; --b) stored = stored << 8 | static_cast<unsigned char>(bytes[8 * k + b]);
        ASSERT_EQ(stored, bits) << k;
    }
}

// A named array and a work matrix whose file cannot be made or filled: error 21
// naming the matrix, no file left, no variable left behind, an existing
// variable unchanged.
void expect_no_overflow_storage(store_test& t, const char* reason) {
    SCOPED_TRACE(reason);
    matrix* kept = store_test::variable("kept");
    set_first_element(kept, 7);
    ASSERT_EQ(error_code, 0);

    const std::string not_made = std::string("--INTERNAL WORK MATRIX-- ") + reason;
    auto shape = store_test::model({8192});
    EXPECT_EQ(make_work_matrix(shape.get()), nullptr);
    EXPECT_EQ(error_code, 21);
    EXPECT_EQ(std::string(error_detail), not_made);
    clear_error();
    free_temporaries();

    EXPECT_EQ(t.declare("big", {128, 64}), nullptr);
    EXPECT_EQ(error_code, 21);
    EXPECT_EQ(std::string(error_detail), std::string("[big] ") + reason);
    EXPECT_FALSE(store_test::exists("big"));
    clear_error();

    EXPECT_EQ(t.declare("kept", {128, 64}), nullptr);
    EXPECT_EQ(error_code, 21);
    EXPECT_EQ(std::string(error_detail), std::string("[kept] ") + reason);
    clear_error();
    EXPECT_EQ(find_variable("kept")->value.get(), kept);
    EXPECT_EQ(kept->element_count, 1u);
    EXPECT_EQ(first_element(kept), 7.0);
    std::error_code ignored;
    EXPECT_EQ(std::distance(fs::directory_iterator(".", ignored), fs::directory_iterator()), 0);
}

TEST_F(storage_test, a_file_that_cannot_be_filled_is_removed) {
    file_size_limit limit(32768);
    expect_no_overflow_storage(*this, "can not be written to");
    // Exactly 4294967295 elements is a shape, refused only for want of room.
    EXPECT_EQ(declare("huge", {65535, 65537}), nullptr);
    EXPECT_EQ(error_code, 21);
    EXPECT_STREQ(error_detail, "[huge] can not be written to");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(storage_test, a_file_that_cannot_be_created_is_not_found) {
    // A directory that has been removed takes no new files, even for root.
    fs::path gone = directory / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    expect_no_overflow_storage(*this, "not found");
    fs::current_path(directory);
}

TEST_F(storage_test, a_read_only_directory_takes_no_overflow_file) {
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(".", 0500), 0);
        expect_no_overflow_storage(*this, "not found");
        ::chmod(".", 0700);
        return;
    }
    // Root writes into any directory: the check runs in a child that has
    // become an ordinary user owning the directory. Its failures are printed
    // by the child and reported here through its exit status.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::chown(".", nobody, nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        if (::chmod(".", 0500) != 0) ::_exit(3);
        expect_no_overflow_storage(*this, "not found");
        bool failed = HasFailure();
        ::chmod(".", 0700);
        std::fflush(nullptr);
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(::chown(".", 0, 0), 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become user nobody to meet a read-only directory";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed as user nobody";
}

TEST_F(storage_test, a_damaged_overflow_file_is_reported) {
    struct damage_case { const char* what; std::size_t kept_bytes; const char* read_detail; const char* write_detail; };
    const damage_case cases[] = {
        {"removed", 0, "[a] not found", "[a] not found"},
        {"short", 65528, "[a] can not be read from", "[a] can not be written to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_store();
        matrix* a = declare("a", {128, 64});
        ASSERT_NE(a, nullptr);
        if (c.kept_bytes)
            fs::resize_file(a->overflow_file.get(), c.kept_bytes);
        else
            fs::remove(a->overflow_file.get());

        open_storage(a, storage_mode::read);
        EXPECT_EQ(error_code, 21);
        EXPECT_STREQ(error_detail, c.read_detail);
        clear_error();
        first_element(a);
        EXPECT_EQ(error_code, 21);
        EXPECT_STREQ(error_detail, c.read_detail);
        clear_error();
        open_storage(a, storage_mode::update);
        EXPECT_EQ(error_code, 21);
        EXPECT_STREQ(error_detail, c.write_detail);
        clear_error();
        set_first_element(a, 1);
        EXPECT_EQ(error_code, 21);
        EXPECT_STREQ(error_detail, c.write_detail);
        clear_error();
    }
}

// Another process cuts the source's file short after the first piece was
// read: the next piece is error 21 for the source, no later piece is
// visited, and freeing deletes every file as usual. (A file too short to be
// mapped, whose pieces are copied.)
TEST_F(storage_test, a_file_cut_short_during_an_operation_is_error_21) {
    static_assert(2 * PIECE_ELEMENTS + 8 < MAPPED_READ_ELEMENTS);
    matrix* a = declare("a", {2.0 * PIECE_ELEMENTS + 8});
    ASSERT_NE(a, nullptr);
    matrix* result = make_work_matrix(a);
    ASSERT_EQ(error_code, 0);
    int pieces = 0;
    map_elements(a, result, [&](const double* x, double* r, uint32_t n) {
        if (++pieces == 1) fs::resize_file(a->overflow_file.get(), 8u * PIECE_ELEMENTS + 8);
        std::copy_n(x, n, r);
    });
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(error_code, 21);
    EXPECT_STREQ(error_detail, "[a] can not be read from");
    clear_error();
    free_temporaries();
    delete_all_variables();
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// A file mapped for reading and cut short by another process while it is
// read: the pages beyond the new end read as zeros instead of raising SIGBUS,
// the piece is error 21 for the source once it has been read, no later piece
// is visited, and the mapping and files go as usual.
TEST_F(storage_test, a_mapped_file_cut_short_while_it_is_read_is_error_21) {
    matrix* a = declare("a", {2.0 * MAPPED_READ_ELEMENTS});
    ASSERT_NE(a, nullptr);
    write_elements(a, std::vector<double>(a->element_count, 2.5));
    ASSERT_EQ(error_code, 0);
    int pieces = 0;
    std::vector<double> seen;
    visit_elements(a, [&](const double* x, uint32_t first, uint32_t n) {
        ++pieces;
        if (first == PIECE_ELEMENTS) {
            // The file now ends within the first page of this piece.
            fs::resize_file(a->overflow_file.get(), 8u * (PIECE_ELEMENTS + 100));
            seen = {x[0], x[99], x[100], x[n / 2], x[n - 1]};
        }
        return true;
    });
    EXPECT_EQ(pieces, 2);
    EXPECT_EQ(seen, (std::vector<double>{2.5, 2.5, 0.0, 0.0, 0.0}));
    EXPECT_EQ(error_code, 21);
    EXPECT_STREQ(error_detail, "[a] can not be read from");
    clear_error();
    // A whole file reads as before.
    matrix* b = declare("b", {2.0 * MAPPED_READ_ELEMENTS});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(elements_of(b), std::vector<double>(b->element_count, 0.0));
    delete_all_variables();
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// The guard takes only faults in the files it maps: any other SIGBUS still
// ends the program (by SIGBUS itself, or by the abort of a sanitizer whose
// handler was there before).
TEST_F(storage_test, a_bus_error_elsewhere_keeps_its_default_action) {
    matrix* a = declare("a", {2.0 * MAPPED_READ_ELEMENTS});
    ASSERT_NE(a, nullptr);
    visit_elements(a, [](const double*, uint32_t, uint32_t) { return false; });  // the guard is in place
    ASSERT_EQ(error_code, 0);
    EXPECT_EXIT(
        {
            int fd = ::open("other", O_RDWR | O_CREAT, 0600);
            ::ftruncate(fd, 65536);
            auto* p = static_cast<volatile char*>(::mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 0));
            ::ftruncate(fd, 0);
            std::printf("%d\n", p[8192]);
            std::exit(0);
        },
        [](int status) { return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT); },
        "");
    fs::remove("other");
}

// A destination taken instead of a work matrix uses up the name the work
// matrix would have had, skipping a taken one, and fails where making that
// matrix's file would have failed: in a directory that has been removed (even
// for root), and beyond a file-size limit. Nothing is written then.
TEST_F(storage_test, a_taken_destination_fails_where_the_work_matrix_would) {
    matrix* a = declare("a", {8192});
    matrix* b = declare("b", {8192});
    ASSERT_NE(b, nullptr);
    make_file("TMP3.$$$", "");
    result_destination destination;
    destination.target = b;
    offered_destination = &destination;
    EXPECT_EQ(make_result_matrix(a), b);
    EXPECT_TRUE(destination.taken);
    EXPECT_EQ(overflow_counter, 5u);  // TMP3 skipped, TMP4 used up
    // A second result of the same operation gets a work matrix of its own.
    const matrix* other = make_result_matrix(a);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->overflow_file.get(), "TMP5.$$$");
    free_temporaries();

    struct failure_case { bool removed_directory; const char* detail; };
    const failure_case cases[] = {
        {true, "--INTERNAL WORK MATRIX-- not found"},
        {false, "--INTERNAL WORK MATRIX-- can not be written to"},  // a limit one byte short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        destination.taken = false;
        uint32_t counter = overflow_counter;
        std::unique_ptr<file_size_limit> limit;
        if (c.removed_directory) {
            fs::path gone = directory / "gone";
            fs::create_directory(gone);
            fs::current_path(gone);
            fs::remove(gone);
        } else {
            limit = std::make_unique<file_size_limit>(65535);
        }
        EXPECT_EQ(make_result_matrix(a), nullptr);
        EXPECT_FALSE(destination.taken);
        EXPECT_EQ(error_code, 21);
        EXPECT_STREQ(error_detail, c.detail);
        EXPECT_EQ(overflow_counter, counter + 1);
        clear_error();
        fs::current_path(directory);
    }
    offered_destination = nullptr;
    EXPECT_EQ(files(), (std::vector<std::string>{"TMP1.$$$", "TMP2.$$$", "TMP3.$$$"}));
}

// The last operation of a value that works element by element writes into
// the target's own file; any other value is a work matrix whose file becomes
// the target's by exchanging the two files' names (store/storage.h). The
// file's inode tells which happened. (An operation inside brackets is applied
// when its bracket closes, before the code has ended, so a value wholly in
// brackets is not written into the target.)
TEST_F(storage_test, only_an_element_wise_last_operation_writes_into_the_target) {
    struct assignment_case { const char* statement; bool in_place; };
    const assignment_case cases[] = {
        {"b = a + a;", true},         {"b = a - b;", true},          {"b = (a + a) + b;", true},
        {"b = a + a * 2;", true},     {"b = -sin(a);", true},        {"b = sin(-a);", true},
        {"b = 2 * a;", true},         {"b = a / 4;", true},          {"b = mod(a, 3);", true},
        {"b = log_b(2, a);", true},   {"b = a * a;", false},         {"b = identity(a);", false},
        {"b = v + v;", false},        {"b = (a + a);", false},        {"b = derive_list(1, a);", false},
    };
    run_statement_file("create array: a[100,100];\ncreate array: b[100,100];\ncreate array: v[10000];\n");
    ASSERT_EQ(error_code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        struct stat before, after;
        ASSERT_EQ(::stat("TMP2.$$$", &before), 0);
        run_statement_file(c.statement + std::string("\n"));
        ASSERT_EQ(error_code, 0);
        ASSERT_EQ(::stat("TMP2.$$$", &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
    }
}

TEST_F(storage_test, freeing_a_matrix_deletes_its_file) {
    ASSERT_NE(declare("a", {128, 64}), nullptr);
    ASSERT_NE(declare("b", {8192}), nullptr);
    ASSERT_NE(declare("c", {2, 2, 2048}), nullptr);
    EXPECT_EQ(files(), (std::vector<std::string>{"TMP1.$$$", "TMP2.$$$", "TMP3.$$$"}));
    delete_variable("b");
    EXPECT_EQ(files(), (std::vector<std::string>{"TMP1.$$$", "TMP3.$$$"}));
    delete_all_variables();
    EXPECT_EQ(files(), std::vector<std::string>{});

    auto product = shaped({100, 100});
    ASSERT_STREQ(product->overflow_file.get(), "TMP4.$$$");
    product.reset();
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(storage_test, declared_sizes_are_floored_and_zero_becomes_one) {
    struct shape_case { std::vector<double> values; std::vector<uint32_t> dims; };
    const shape_case cases[] = {
        {{3, 4}, {3, 4}},
        {{2.9, 0}, {2, 1}},
        {{0.5}, {1}},
        {{-0.0, 1, 7.99}, {1, 1, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        matrix* m = declare("a", c.values);
        ASSERT_NE(m, nullptr);
        uint32_t count = 1;
        for (uint32_t d : c.dims) count *= d;
        EXPECT_EQ(m->dim_count, c.dims.size());
        EXPECT_EQ(std::vector<uint32_t>(m->dims, m->dims + m->dim_count), c.dims);
        EXPECT_EQ(m->element_count, count);
        EXPECT_EQ(elements_of(m), std::vector<double>(count, 0.0));
    }
}

TEST_F(storage_test, impossible_shapes_are_refused_before_anything_is_made) {
    struct refusal { std::vector<double> values; int code; const char* detail; };
    const refusal cases[] = {
        {{-1}, 8, "; dimensions must be 0 or more"},
        {{3, -0.5}, 8, "; dimensions must be 0 or more"},
        {{nan, 2}, 8, "; dimensions must be 0 or more"},
        {{-inf}, 8, "; dimensions must be 0 or more"},
        {{65536, 65536}, 8, "; more than 4294967295 elements"},
        {{2, 2147483648.0, 1}, 8, "; more than 4294967295 elements"},
        {{inf}, 8, "; more than 4294967295 elements"},
        {{1e300, 1e300, 1e300}, 8, "; more than 4294967295 elements"},
        {{1, 1, 1, 1}, 14, ""},
    };
    matrix* kept = declare("kept", {2});
    ASSERT_NE(kept, nullptr);
    write_one_element(kept, 1, 5);
    for (const auto& c : cases) {
        for (const char* name : {"fresh", "kept"}) {
            SCOPED_TRACE(::testing::PrintToString(c.values) + " " + name);
            clear_error();
            EXPECT_EQ(declare(name, c.values), nullptr);
            EXPECT_EQ(error_code, c.code);
            char detail[80] = "";
            if (c.code == 8) std::snprintf(detail, sizeof detail, "[%s]%s", name, c.detail);
            EXPECT_STREQ(error_detail, detail);
            clear_error();
            EXPECT_FALSE(exists("fresh"));
            EXPECT_EQ(find_variable("kept")->value.get(), kept);
            EXPECT_EQ(kept->element_count, 2u);
            EXPECT_EQ(elements_of(kept), (std::vector<double>{0, 5}));
            EXPECT_EQ(files(), std::vector<std::string>{});
        }
    }
    // A dimension value of several elements.
    clear_error();
    eval_state state;
    auto pair = shaped({2});
    push_operand(state, pair.get());
    EXPECT_EQ(declare_array("fresh", 1, state), nullptr);
    EXPECT_EQ(error_code, 27);
    EXPECT_STREQ(error_detail, "");
}

TEST_F(storage_test, redimensioning_keeps_the_record_and_zeroes_it) {
    matrix* a = declare("a", {3});
    ASSERT_NE(a, nullptr);
    const var_node* node = find_variable("a");
    struct step { std::vector<double> values; const char* file; };  // file: the overflow file after it
    const step steps[] = {
        {{3}, nullptr},           // same shape, memory
        {{128, 64}, "TMP1.$$$"},  // memory to file
        {{128, 64}, "TMP2.$$$"},  // file to a new file; the old one goes
        {{1}, nullptr},           // file to the record's own element
        {{2, 2}, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::PrintToString(s.values));
        for (uint32_t k = 0; k < a->element_count; ++k) write_one_element(a, k, k + 1.5);
        ASSERT_EQ(declare("a", s.values), a);
        EXPECT_EQ(find_variable("a"), node);
        EXPECT_STREQ(a->name.get(), "a");
        EXPECT_EQ(elements_of(a), std::vector<double>(a->element_count, 0.0));
        if (s.file) {
            EXPECT_STREQ(a->overflow_file.get(), s.file);
            EXPECT_EQ(files(), std::vector<std::string>{s.file});
        } else {
            EXPECT_FALSE(a->overflow_file);
            EXPECT_EQ(files(), std::vector<std::string>{});
        }
    }
}

TEST_F(storage_test, running_out_of_memory_is_error_36_and_changes_nothing) {
    for (const char* name : {"fresh", "kept"}) {
        for (const std::vector<double>& shape : {std::vector<double>{3, 4}, std::vector<double>{128, 64}}) {
            bool failed_once = false;
            for (long n = 0;; ++n) {
                SCOPED_TRACE(std::string(name) + " " + ::testing::PrintToString(shape) + " allocation " +
                             std::to_string(n));
                reset_store();
                matrix* kept = declare("kept", {2});
                write_one_element(kept, 0, 9);
                matrix* m = declare(name, shape, n);
                bool injected = allocation_failure_countdown < 0;
                allocation_failure_countdown = -1;
                if (!injected) {
                    ASSERT_NE(m, nullptr);
                    break;
                }
                if (m) {
                    // Only the element block can fail without an error: the
                    // elements then go to an overflow file.
                    EXPECT_EQ(error_code, 0);
                    EXPECT_TRUE(m->overflow_file);
                    EXPECT_EQ(elements_of(m), std::vector<double>(m->element_count, 0.0));
                    continue;
                }
                failed_once = true;
                EXPECT_EQ(error_code, 36);
                EXPECT_STREQ(error_detail, "");
                clear_error();
                EXPECT_FALSE(exists("fresh"));
                EXPECT_EQ(find_variable("kept")->value.get(), kept);
                EXPECT_EQ(elements_of(kept), (std::vector<double>{9, 0}));
                EXPECT_EQ(files(), std::vector<std::string>{});
            }
            EXPECT_TRUE(failed_once);
        }
    }

    reset_store();
    auto shape = model({8192});
    allocation_failure_countdown = 0;  // the record
    EXPECT_EQ(make_work_matrix(shape.get()), nullptr);
    EXPECT_EQ(error_code, 36);
    clear_error();
    allocation_failure_countdown = 1;  // the file name
    EXPECT_EQ(make_work_matrix(shape.get()), nullptr);
    EXPECT_EQ(error_code, 36);
    free_temporaries();
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(storage_test, a_step_value_must_be_single) {
    eval_state state;
    auto step = number(0.25);
    auto pair = shaped({1, 2});
    push_operand(state, pair.get());
    push_operand(state, step.get());
    EXPECT_EQ(pop_step_value(state), 0.25);
    EXPECT_EQ(error_code, 0);
    EXPECT_EQ(pop_step_value(state), 0.0);
    EXPECT_EQ(error_code, 51);
    EXPECT_STREQ(error_detail, "");
}

}  // namespace
