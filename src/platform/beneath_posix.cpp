// What lies inside the working directory, and opening a file only there, on POSIX hosts.

#include "beneath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif

#include "host_posix.h"

namespace {

// What the host showed of itself on the way; the main thread's alone.
struct beneath_state {
    bool kernel_lacks_openat2; // openat2 answered ENOSYS once: older than Linux 5.6, or filtered
};
beneath_state beneath = {false};

// Whether the file open as `fd` (an O_PATH handle too), opened by `path`, lies inside the
// working directory. The opened file itself is judged, through /proc, so that a link swapped
// after the open cannot mislead; without /proc, by the real path of `path`.
bool opened_beneath_working_directory(int fd, const char* path) {
    char opened[64];
    (void)std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd); // always fits
    struct stat info {};
    return lies_beneath_working_directory(stat(opened, &info) == 0 ? opened : path);
}

// The handle `fd` when it is open on the file that `located` describes; otherwise closes it and
// returns -1 (the name led elsewhere when it was opened again).
int keep_if_same(int fd, const struct stat& located) {
    struct stat opened {};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != located.st_dev ||
                    opened.st_ino != located.st_ino)) {
        (void)close(fd); // nothing was read through it
        return -1;
    }
    return fd;
}

#if defined(O_PATH)
// Opens for reading the regular file inside the working directory that `located_fd`, an
// O_PATH handle reached through `path`, stands for; -1 for anything else.
int open_located(int located_fd, const char* path) {
    struct stat located {};
    if (fstat(located_fd, &located) != 0 || !S_ISREG(located.st_mode) ||
        !opened_beneath_working_directory(located_fd, path)) {
        return -1;
    }
    char same_file[64];
    (void)std::snprintf(same_file, sizeof same_file, "/proc/self/fd/%d", located_fd); // fits
    int fd = open(same_file, input_flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, input_flags); // without /proc: the name again, checked below
    }
    return keep_if_same(fd, located);
}

// Opens `path` for reading only once the file it leads to is known to be a regular file inside
// the working directory. An O_PATH handle reaches the file without opening it, so a FIFO or
// device elsewhere is never opened: opening a FIFO for reading would release a writer blocked
// on it. Where the file lies is read through that handle, which is then opened for reading.
int open_judged(const char* path) {
    const int located_fd = open(path, O_PATH | O_CLOEXEC);
    if (located_fd < 0) {
        return -1;
    }
    const int fd = open_located(located_fd, path);
    (void)close(located_fd); // it only led to the file
    return fd;
}
#else
// Opens `path` for reading only once the file it leads to, found by its real path, is known to
// be a regular file inside the working directory, and checks that the name still led there.
int open_judged(const char* path) {
    struct stat located {};
    if (stat(path, &located) != 0 || !S_ISREG(located.st_mode) ||
        !lies_beneath_working_directory(path)) {
        return -1;
    }
    return keep_if_same(open(path, input_flags), located);
}
#endif

// Opens `path` read-only without leaving the working directory; what it opens may be other than
// a regular file.
int open_inside(const char* path) {
#if defined(SYS_openat2)
    if (!beneath.kernel_lacks_openat2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(input_flags);
        how.resolve = RESOLVE_BENEATH;
        const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        // EXDEV: a link on the way is absolute, or climbs out and may come back in. Where the
        // file really lies decides then, below, as it does without openat2.
        if (fd >= 0 || (errno != ENOSYS && errno != EXDEV)) {
            return static_cast<int>(fd);
        }
        beneath.kernel_lacks_openat2 = errno == ENOSYS;
    }
#endif
    return open_judged(path);
}

} // namespace

bool lies_beneath_working_directory(const char* path, std::string* relative, bool may_be_itself) {
    char* const real_file = realpath(path, nullptr);
    char* const real_directory = realpath(".", nullptr);
    bool inside = false;
    if (real_file != nullptr && real_directory != nullptr) {
        const size_t length = std::strlen(real_directory);
        const bool is_root = std::strcmp(real_directory, "/") == 0;
        const bool is_itself = std::strcmp(real_file, real_directory) == 0;
        // A real path never ends in '/', so one that goes on after the folder's lies below it.
        inside = (may_be_itself && is_itself) ||
                 (std::strncmp(real_file, real_directory, length) == 0 &&
                  (is_root ? real_file[1] != '\0' : real_file[length] == '/'));
        if (inside && relative != nullptr) {
            *relative = is_itself ? "" : real_file + (is_root ? 1 : length + 1);
        }
    }
    std::free(real_file);
    std::free(real_directory);
    return inside;
}

int open_beneath(const char* path, std::string* /*final_path*/, file_stamp* stamp) {
    return keep_if_regular(open_inside(path), stamp);
}

bool lies_in_working_directory(const char* name, std::string* relative) {
    return lies_beneath_working_directory(name, relative);
}
