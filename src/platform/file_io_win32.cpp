// Raw I/O and the facts of the process, on Windows.

// rand_s, the C runtime's door to the system's random numbers, is declared only on request.
#define _CRT_RAND_S
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host_win32.h"
#include "interrupt_state.h"

namespace {

constexpr int input_flags = _O_RDONLY | _O_BINARY;
constexpr int new_file_flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int new_file_mode = _S_IREAD | _S_IWRITE; // read-only when _S_IWRITE is missing
constexpr uint64_t max_io_chunk = 1u << 30;         // _read and _write take an unsigned int

// The console's output code page before prepare_process() set UTF-8, put back when the process
// ends; 0 = left as it was (no console, already UTF-8, or no UTF-8 code page to match).
struct console_state {
    UINT original_output_code_page;
};
console_state console = {0};

// Runs when no handler of a guarded output ends the process first, and ends it as that one
// does (see on_console_event for why not by returning FALSE).
BOOL WINAPI restore_on_console_event(DWORD /*event*/) {
    restore_output_code_page();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

} // namespace

void restore_output_code_page() {
    if (console.original_output_code_page != 0) {
        (void)SetConsoleOutputCP(console.original_output_code_page); // the process ends either way
    }
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

int fail_with_last_error() {
    errno = errno_of(GetLastError());
    return -1;
}

int descriptor_of(HANDLE handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        (void)CloseHandle(handle); // nothing was done through it
        errno = EMFILE;
    }
    return fd;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool found_nothing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

HANDLE open_to_locate(const char* name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void prepare_process() {
    // Standard output and error in binary mode: the transcript's "\n", and the messages beside
    // it, reach a pipe or file as the same bytes the POSIX build writes, not as "\r\n". A
    // console starts a new line for "\n" alone.
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    // The manifest makes UTF-8 the ANSI code page (Windows 10 1903 and later): names and the
    // command line reach the programs as UTF-8, and they print them so. A console shows those
    // bytes as the names only while its output code page is UTF-8 too. Older systems keep
    // their ANSI code page, and so does the console.
    const UINT output_code_page = GetConsoleOutputCP(); // 0 without a console
    if (GetACP() == CP_UTF8 && output_code_page != 0 && output_code_page != CP_UTF8 &&
        SetConsoleOutputCP(CP_UTF8)) {
        console.original_output_code_page = output_code_page;
        (void)std::atexit(restore_output_code_page); // a return from main ends every run
        (void)SetConsoleCtrlHandler(restore_on_console_event, TRUE); // else Ctrl-C keeps UTF-8
    }
}

int open_input(const char* name) {
    // Shared for deletion too, as a POSIX file is: a re-run can then move the previous patch
    // file aside while it reads from it.
    const HANDLE handle =
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with_last_error();
    }
    const int fd = descriptor_of(handle, input_flags);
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

void make_blocking(int /*fd*/) {
    // Windows has no non-blocking open of a file: nothing to clear.
}

int identify_fd(int fd, file_identity* id) {
    BY_HANDLE_FILE_INFORMATION info{};
    // A negative descriptor would reach the C runtime's invalid-parameter handler.
    if (fd < 0 || !GetFileInformationByHandle(handle_of(fd), &info)) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int identify_path(const char* name, file_identity* id) {
    const HANDLE handle = open_to_locate(name);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_known = GetFileInformationByHandle(handle, &info) != 0;
    (void)CloseHandle(handle); // only its identity was needed
    if (!is_known) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int path_kind(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? path_absent
                                                                              : path_other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? path_folder : path_other;
}

int create_new(const char* name) {
    return _open(name, new_file_flags, new_file_mode);
}

int replace_file(const char* from, const char* to) {
    // rename() of the C runtime refuses an existing target on Windows.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int64_t read_fd(int fd, void* buffer, uint64_t size) {
    AcquireSRWLockShared(&interrupt.lock);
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
    ReleaseSRWLockShared(&interrupt.lock);
    return failed ? -1 : static_cast<int64_t>(total);
}

int64_t read_at(int fd, void* buffer, uint64_t size, uint64_t offset) {
    AcquireSRWLockShared(&interrupt.lock);
    const HANDLE handle = handle_of(fd);
    uint64_t total = 0;
    bool failed = handle == INVALID_HANDLE_VALUE;
    while (!failed && total < size) {
        // An offset in the request makes ReadFile read there, whatever the handle's position.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + total);
        at.OffsetHigh = static_cast<DWORD>((offset + total) >> 32);
        const auto chunk = static_cast<DWORD>(std::min(size - total, max_io_chunk));
        DWORD got = 0;
        if (ReadFile(handle, static_cast<char*>(buffer) + total, chunk, &got, &at) == 0) {
            failed = GetLastError() != ERROR_HANDLE_EOF;
            break;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    ReleaseSRWLockShared(&interrupt.lock);
    return failed ? -1 : static_cast<int64_t>(total);
}

int64_t write_fd(int fd, const void* buffer, uint64_t size) {
    AcquireSRWLockShared(&interrupt.lock);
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
    ReleaseSRWLockShared(&interrupt.lock);
    return failed ? -1 : static_cast<int64_t>(total);
}

int64_t seek_fd(int fd, int64_t offset, int origin) {
    const int whence = origin == seek_from_start ? SEEK_SET
                       : origin == seek_from_end ? SEEK_END
                                                 : SEEK_CUR;
    AcquireSRWLockShared(&interrupt.lock);
    const int64_t position = _lseeki64(fd, offset, whence);
    ReleaseSRWLockShared(&interrupt.lock);
    return position;
}

int count_processors() {
    const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? static_cast<int>(active) : 1;
}

int count_handle_limit() {
    return 2048; // the C runtime's table of low-level descriptors holds this many
}

int close_fd(int fd) {
    return fd < 0 ? -1 : _close(fd); // the CRT would treat a bad descriptor as an invalid parameter
}

int64_t copy_range(int from, uint64_t offset, int to, uint64_t size) {
    return copy_through_buffer(from, offset, to, size, 0);
}

bool error_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool output_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
}

int error_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_of(_fileno(stderr)), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int random_bytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < size; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            return -1;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    return 0;
}
