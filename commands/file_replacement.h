// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a file the commands make (a data file of write array:, a plot file)
// so that a failure never leaves half of it: the text goes into a new file
// beside the target, created exclusively under a name of its own (no link is
// followed, no existing file is touched), which is renamed over the target
// only once everything is written. Until then the target is as it was; a
// replacement that is given up removes its file. Failures are error 63 ("Can
// not write file "), naming the target.
//
// A command writes one file at a time, and the replacement under way is noted
// in module state: the program's end, which a signal can bring in the middle
// of the writing (no destructor then runs), removes its new file.
#pragma once

#include <cstddef>
#include <string>

class file_replacement;

// The replacement whose new file exists and is neither renamed nor removed
// yet, or null. Observed only: the replacement is its writer's.
extern file_replacement* replacement_under_way;

// Removes the new file of the replacement under way, if any; for the
// program's end.
void remove_unfinished_replacement();

// As at start-up: no replacement under way.
void reset_file_replacement();

class file_replacement {
public:
    // Creates the new file beside `target`. A target that is a directory, a
    // folder that does not exist or cannot be written to is error 63.
    explicit file_replacement(const char* target);
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;
    // Removes the new file unless `commit` has renamed it.
    ~file_replacement();

    // Appends bytes to the new file (error 63 when the disk is full, a size
    // limit is reached or the write fails otherwise). Does nothing once an
    // error is pending.
    void write(const char* bytes, std::size_t count);
    // Closes the new file and renames it over the target (error 63 when that
    // fails). Does nothing once an error is pending.
    void commit();

    // Closes and removes the new file unless `commit` has renamed it.
    void give_up();

private:
    void fail(const char* reason);
    void fail_for(int error_number);

    std::string target_name;  // as given, for messages and the rename
    std::string new_name;     // the file being written, beside the target
    int fd = -1;              // open on `new_name` until committed
    bool created = false;     // `new_name` exists and is ours to remove
};
