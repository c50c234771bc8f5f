// File stamps and the clock they are kept by, on Windows.

#include "file_stamp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "host_win32.h"

namespace {

// Windows keeps file times in 100-nanosecond steps since 1601.
constexpr int64_t ns_per_tick = 100;
constexpr int64_t ticks_1601_to_1970 = 116444736000000000;

int64_t to_ns(LARGE_INTEGER ticks) {
    // A tick count equal to ticks_1601_to_1970 gives 0 ns and one tick more gives 100 ns; times
    // before 1970 come out negative.
    return (ticks.QuadPart - ticks_1601_to_1970) * ns_per_tick;
}

} // namespace

int64_t nanoseconds_of(FILETIME time) {
    LARGE_INTEGER ticks{};
    // FILETIME splits the 64-bit tick count into two 32-bit halves; filling LowPart and HighPart
    // rebuilds it as QuadPart.
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = static_cast<LONG>(time.dwHighDateTime);
    return to_ns(ticks);
}

int stamp_fd(int fd, file_stamp* stamp) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    // Size and identity come from the by-handle record, both times from FileBasicInfo; a bad
    // descriptor or either failed query returns -1 with *stamp untouched.
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0 ||
        GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) == 0) {
        return -1;
    }
    *stamp = {(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, to_ns(times.LastWriteTime),
              to_ns(times.ChangeTime), identity_of(info)};
    return 0;
}

int64_t now_ns() {
    FILETIME now{};
    // Reads the same 100-nanosecond ticks since 1601 as file times, so now_ns() compares directly
    // with stamps.
    GetSystemTimePreciseAsFileTime(&now);
    return nanoseconds_of(now);
}
