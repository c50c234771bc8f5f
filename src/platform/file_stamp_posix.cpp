// File stamps and the clock they are kept by, on POSIX hosts.

#include "file_stamp.h"

#include <ctime>

#include <sys/stat.h>

#include "host_posix.h"

namespace {

constexpr int64_t ns_per_second = 1000000000;

} // namespace

int64_t nanoseconds_of(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * ns_per_second + time.tv_nsec;
}

file_stamp stamp_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_size), nanoseconds_of(info.st_mtim),
            nanoseconds_of(info.st_ctim), identity_of(info)};
}

int stamp_fd(int fd, file_stamp* stamp) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return -1;
    }
    *stamp = stamp_of(info);
    return 0;
}

int64_t now_ns() {
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now); // cannot fail with this clock
    return nanoseconds_of(now);
}
