// SPDX-License-Identifier: GPL-3.0-or-later
// A new file beside the target, renamed over it when complete. The new file's
// name is ".quentaro-PID-N.tmp" in the target's folder (short, so that a long
// target name still leaves room for it); an existing file of that name is
// skipped, never opened. It takes the permissions of the file it replaces, or
// those the user's umask gives a new file.
#include "commands/file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/errors.h"

file_replacement* replacement_under_way = nullptr;

file_replacement::file_replacement(const char* target) : target_name(target) {
    if (error_code) return;
    struct stat existing;
    bool exists = ::lstat(target, &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        fail("it is a directory");
        return;
    }
    std::size_t slash = target_name.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target_name.substr(0, slash + 1);
    for (unsigned n = 1;; ++n) {
        char base[64];
        std::snprintf(base, sizeof base, ".quentaro-%ld-%u.tmp", static_cast<long>(::getpid()), n);
        new_name = folder + base;
        fd = ::open(new_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            fail("its folder does not exist");
        else
            fail("its folder can not be written to");
        return;
    }
    created = true;
    replacement_under_way = this;
    if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
}

file_replacement::~file_replacement() { give_up(); }

void file_replacement::give_up() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (created) ::unlink(new_name.c_str());
    created = false;
    if (replacement_under_way == this) replacement_under_way = nullptr;
}

void remove_unfinished_replacement() {
    if (replacement_under_way) replacement_under_way->give_up();
}

void reset_file_replacement() { replacement_under_way = nullptr; }

void file_replacement::fail(const char* reason) { set_error(63, "[%s]; %s", target_name.c_str(), reason); }

void file_replacement::fail_for(int error_number) {
    switch (error_number) {
    case ENOSPC: fail("the disk is full"); break;
    case EDQUOT: fail("the disk quota is exceeded"); break;
    case EFBIG: fail("the file size limit is reached"); break;
    default: fail("writing failed"); break;
    }
}

void file_replacement::write(const char* bytes, std::size_t count) {
    if (error_code || fd < 0) return;
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail_for(n < 0 ? errno : ENOSPC);
            return;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void file_replacement::commit() {
    if (error_code || fd < 0) return;
    // Some file systems report a full disk only when the file is closed.
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && errno != EINTR) {
        fail_for(errno);
        return;
    }
    if (::rename(new_name.c_str(), target_name.c_str()) != 0) {
        fail(errno == EISDIR ? "it is a directory" : "it can not be replaced");
        return;
    }
    created = false;
    replacement_under_way = nullptr;
}
