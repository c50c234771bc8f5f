// The row lookup on Windows, where the system itself ignores letter case.

#include "lookup.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX // keeps std::min usable; libstdc++ on MinGW defines it already
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "file_io.h"
#include "host_win32.h"

int open_row(const char* row, std::string* found_at) {
    // The row goes to the system as it is: Windows takes '\' as the separator and ignores
    // letter case, so no mapping is needed.
    const int fd = open_input(row);
    const HANDLE handle = fd >= 0 ? handle_of(fd) : nullptr;
    if (fd >= 0 && !lies_beneath_working_directory(handle, found_at)) {
        (void)_close(fd); // nothing was read through it
        return -1;
    }
    return fd;
}

void forget_listings() {}
