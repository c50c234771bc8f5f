#include "platform.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX // keeps std::min usable; libstdc++ on MinGW defines it already
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

constexpr int input_flags = _O_RDONLY | _O_BINARY;
constexpr int output_flags = _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY;
constexpr int new_file_flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int output_mode = _S_IREAD | _S_IWRITE; // read-only when _S_IWRITE is missing
constexpr uint64_t max_io_chunk = 1u << 30;       // _read and _write take an unsigned int

// Interrupt clean-up. The console control handler runs on a thread of its own while the main
// flow goes on, so the two share this lock: descriptor calls hold it shared, guard changes and
// closes hold it exclusively, and the handler takes it and never gives it back. Once the
// handler has closed a guarded descriptor the main flow cannot touch that number again, and a
// descriptor the main flow closed is never closed a second time by the handler.
SRWLOCK guard_lock = SRWLOCK_INIT;
const char* guarded_names[2] = {nullptr, nullptr}; // removed on an interrupt; nullptr = none
int guarded_fds[2] = {-1, -1};                     // closed first, so the remove can succeed
bool handler_installed = false;

BOOL WINAPI on_console_event(DWORD /*event*/) {
    AcquireSRWLockExclusive(&guard_lock);
    for (int slot = 0; slot < 2; ++slot) {
        // A file open in this process cannot be removed on Windows, so close it first.
        if (guarded_fds[slot] != -1) {
            (void)_close(guarded_fds[slot]); // nothing more can be done about a failure here
        }
        if (guarded_names[slot] != nullptr) {
            (void)std::remove(guarded_names[slot]);
        }
    }
    // End as Windows' default handling would, with the usual Ctrl-C status. Returning FALSE to
    // get there ends the process with status 0 under Wine, which hides the interrupt. The lock
    // stays taken, so the main flow makes no further I/O call meanwhile.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

} // namespace

void prepare_process() {
    // Standard output in binary mode: the transcript's "\n" reaches a pipe or file as the same
    // bytes the POSIX build writes, not as "\r\n". A console starts a new line for "\n" alone.
    (void)_setmode(_fileno(stdout), _O_BINARY);
}

int open_row(const char* row) {
    // The row goes to the system as it is: Windows takes '\' as the separator and ignores
    // letter case, so no mapping is needed.
    return open_input(row);
}

int open_input(const char* name) {
    int fd = _open(name, input_flags);
    if (fd < 0) {
        return -1;
    }
    struct _stati64 info {};
    if (_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        (void)_close(fd); // nothing was read through it
        return -1;
    }
    return fd;
}

void forget_listings() {}

int create_output(const char* name) {
    return _open(name, output_flags, output_mode);
}

int create_new(const char* name) {
    return _open(name, new_file_flags, output_mode);
}

int replace_file(const char* from, const char* to) {
    // rename() of the C runtime refuses an existing target on Windows.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int64_t read_fd(int fd, void* buffer, uint64_t size) {
    AcquireSRWLockShared(&guard_lock);
    uint64_t total = 0;
    bool failed = false;
    while (total < size) {
        const auto chunk = static_cast<unsigned int>(std::min(size - total, max_io_chunk));
        const int got = _read(fd, static_cast<char*>(buffer) + total, chunk);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<uint64_t>(got);
    }
    ReleaseSRWLockShared(&guard_lock);
    return failed ? -1 : static_cast<int64_t>(total);
}

int64_t write_fd(int fd, const void* buffer, uint64_t size) {
    AcquireSRWLockShared(&guard_lock);
    uint64_t total = 0;
    bool failed = false;
    while (total < size) {
        const auto chunk = static_cast<unsigned int>(std::min(size - total, max_io_chunk));
        const int put = _write(fd, static_cast<const char*>(buffer) + total, chunk);
        if (put < 0) {
            failed = total == 0;
            break;
        }
        if (put == 0) {
            break;
        }
        total += static_cast<uint64_t>(put);
    }
    ReleaseSRWLockShared(&guard_lock);
    return failed ? -1 : static_cast<int64_t>(total);
}

int64_t seek_fd(int fd, int64_t offset, int origin) {
    const int whence = origin == seek_from_start ? SEEK_SET
                       : origin == seek_from_end ? SEEK_END
                                                 : SEEK_CUR;
    AcquireSRWLockShared(&guard_lock);
    const int64_t position = _lseeki64(fd, offset, whence);
    ReleaseSRWLockShared(&guard_lock);
    return position;
}

int close_fd(int fd) {
    if (fd < 0) {
        return -1; // the CRT would treat a bad descriptor as an invalid parameter
    }
    AcquireSRWLockExclusive(&guard_lock);
    for (int& guarded_fd : guarded_fds) {
        if (guarded_fd == fd) {
            guarded_fd = -1; // its name stays guarded until release_outputs()
        }
    }
    const int status = _close(fd);
    ReleaseSRWLockExclusive(&guard_lock);
    return status;
}

int remove_file(const char* name) {
    return std::remove(name);
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)std::vprintf(format, args);
    va_end(args);
    (void)std::fflush(stdout); // a transcript line that cannot be shown cannot be reported
}

void guard_output(int slot, const char* name, int fd) {
    AcquireSRWLockExclusive(&guard_lock);
    guarded_names[slot & 1] = name;
    guarded_fds[slot & 1] = fd;
    ReleaseSRWLockExclusive(&guard_lock);
    if (!handler_installed) {
        // Covers Ctrl-C, Ctrl-Break and the console window being closed.
        (void)SetConsoleCtrlHandler(on_console_event, TRUE); // without it only clean-up is lost
        handler_installed = true;
    }
}

void release_outputs() {
    AcquireSRWLockExclusive(&guard_lock);
    guarded_names[0] = nullptr;
    guarded_names[1] = nullptr;
    guarded_fds[0] = -1;
    guarded_fds[1] = -1;
    ReleaseSRWLockExclusive(&guard_lock);
}
