// Raw I/O and the facts of the process, on POSIX hosts.

#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif
#if defined(__GLIBC__) // defined by the C library headers above
#include <malloc.h>
#endif

#include "host_posix.h"

namespace {

constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
constexpr uint64_t max_io_chunk = 1u << 30; // Linux moves at most about 2 GiB per call
#if defined(__GLIBC__)
constexpr int mmap_threshold = 32 << 20;  // glibc's largest accepted value on 64-bit hosts
constexpr int trim_threshold = 128 << 20; // above any pair of buffers the heap serves
#endif

} // namespace

file_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool found_nothing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

int keep_if_regular(int fd, file_stamp* stamp) {
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        (void)close(fd); // nothing was read through it
        return -1;
    }
    if (stamp != nullptr) {
        *stamp = stamp_of(info);
    }
    return fd;
}

void make_blocking(int fd) {
    (void)fcntl(fd, F_SETFL, O_RDONLY); // clear O_NONBLOCK; without effect on a regular file
}

void prepare_process() {
    // A standard descriptor that the caller closed would be handed to the first output the run
    // creates, and the transcript would then be written into that output. The null device
    // takes each missing one first; open returns the lowest free number, which is that one.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            (void)open("/dev/null", O_RDWR); // without a null device nothing better can be done
        }
    }
    // Past a file-size limit a write must fail with EFBIG, not kill the process unseen.
    (void)std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // By default glibc raises its mmap threshold after each large free and keeps up to twice
    // that much freed heap, so the buffers of earlier files added several MB to the peak set by
    // the largest one. Served from a heap that is not trimmed during the run, each file reuses
    // the same pages: the peak is the largest file's buffers and fewer pages are faulted in.
    // A refusal (a 32-bit host) leaves the default, which is only a little more wasteful.
    (void)mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    (void)mallopt(M_TRIM_THRESHOLD, trim_threshold);
#endif
}

int open_input(const char* name) {
    const int fd = keep_if_regular(open(name, input_flags));
    if (fd >= 0) {
        make_blocking(fd);
    }
    return fd;
}

int path_kind(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? path_absent : path_other;
    }
    return S_ISDIR(info.st_mode) ? path_folder : path_other;
}

int identify_fd(int fd, file_identity* id) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int identify_path(const char* name, file_identity* id) {
    struct stat info {};
    if (stat(name, &info) != 0) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int create_new(const char* name) {
    return open(name, new_file_flags, output_mode);
}

int replace_file(const char* from, const char* to) {
    return rename(from, to) == 0 ? 0 : -1;
}

namespace {

// read_fd() when `offset` is negative, else read_at() from `offset`: one loop, since the two
// differ only in the call.
int64_t read_bytes(int fd, void* buffer, uint64_t size, int64_t offset) {
    uint64_t total = 0;
    while (total < size) {
        const auto chunk = static_cast<size_t>(std::min(size - total, max_io_chunk));
        char* into = static_cast<char*>(buffer) + total;
        const ssize_t got =
            offset < 0
                ? read(fd, into, chunk)
                : pread(fd, into, chunk, static_cast<off_t>(offset) + static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(total);
}

} // namespace

int64_t read_fd(int fd, void* buffer, uint64_t size) {
    return read_bytes(fd, buffer, size, -1);
}

int64_t read_at(int fd, void* buffer, uint64_t size, uint64_t offset) {
    return read_bytes(fd, buffer, size, static_cast<int64_t>(offset));
}

int64_t write_fd(int fd, const void* buffer, uint64_t size) {
    uint64_t total = 0;
    while (total < size) {
        size_t chunk = static_cast<size_t>(std::min(size - total, max_io_chunk));
        ssize_t put = write(fd, static_cast<const char*>(buffer) + total, chunk);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return total == 0 ? -1 : static_cast<int64_t>(total);
        }
        if (put == 0) {
            break;
        }
        total += static_cast<uint64_t>(put);
    }
    return static_cast<int64_t>(total);
}

int64_t seek_fd(int fd, int64_t offset, int origin) {
    int whence = origin == seek_from_start ? SEEK_SET
                 : origin == seek_from_end ? SEEK_END
                                           : SEEK_CUR;
    return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

int64_t copy_range(int from, uint64_t offset, int to, uint64_t size) {
    uint64_t done = 0;
#if defined(__linux__)
    while (done < size) {
        auto at = static_cast<off_t>(offset + done);
        const auto chunk = static_cast<size_t>(std::min(size - done, max_io_chunk));
        const ssize_t put = copy_file_range(from, &at, to, nullptr, chunk, 0);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && done == 0 &&
            (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
            break; // the kernel or the file systems cannot: through a buffer
        }
        if (put < 0) {
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (put == 0) {
            return static_cast<int64_t>(done); // `from` ended
        }
        done += static_cast<uint64_t>(put);
    }
    if (done == size) {
        return static_cast<int64_t>(done);
    }
#endif
    return copy_through_buffer(from, offset, to, size, done);
}

int count_processors() {
#if defined(CPU_COUNT)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

int count_handle_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > INT_MAX) {
        return INT_MAX;
    }
    return limit.rlim_cur > 0 ? static_cast<int>(limit.rlim_cur) : 1;
}

int close_fd(int fd) {
    return close(fd);
}

bool error_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

int error_columns() {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int random_bytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
#if defined(__linux__)
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return 0;
#else
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int64_t got = read_fd(fd, bytes, size);
    (void)close(fd); // only read from
    return got == static_cast<int64_t>(size) ? 0 : -1;
#endif
}
