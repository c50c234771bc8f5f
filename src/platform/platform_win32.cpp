#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
constexpr int output_flags = _O_RDWR | _O_BINARY; // for the handle create_output() opens
constexpr DWORD output_access = GENERIC_READ | GENERIC_WRITE;
// No sharing: while a run holds an output, no other process can open, empty or remove it.
constexpr DWORD output_share = 0;
// A reparse point (a symbolic link, a junction) is opened as itself, never followed.
constexpr DWORD output_attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr int new_file_flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int new_file_mode = _S_IREAD | _S_IWRITE; // read-only when _S_IWRITE is missing
constexpr uint64_t max_io_chunk = 1u << 30;         // _read and _write take an unsigned int
constexpr DWORD max_final_path = 4 * MAX_PATH;

// Interrupt clean-up. The console control handler runs on a thread of its own while the main
// flow goes on, so the two share this lock: descriptor calls hold it shared, guard changes and
// the closing of outputs hold it exclusively, and the handler takes it and never gives it back.
// Once the handler has closed a guarded descriptor the main flow cannot touch that number again,
// and a descriptor the main flow closed is never closed a second time by the handler.
SRWLOCK guard_lock = SRWLOCK_INIT;
output_file* guarded_outputs[2] = {nullptr, nullptr}; // removed on an interrupt; nullptr = none
bool handler_installed = false;

BOOL WINAPI on_console_event(DWORD /*event*/) {
    AcquireSRWLockExclusive(&guard_lock);
    for (output_file* output : guarded_outputs) {
        if (output == nullptr) {
            continue;
        }
        // A file open in this process cannot be removed on Windows, so close it first.
        if (output->fd != -1) {
            (void)_close(output->fd); // nothing more can be done about a failure here
        }
        (void)std::remove(output->name);
    }
    // End as Windows' default handling would, with the usual Ctrl-C status. Returning FALSE to
    // get there ends the process with status 0 under Wine, which hides the interrupt. The lock
    // stays taken, so the main flow makes no further I/O call meanwhile.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The final path (every link resolved) of an open handle into `path`; returns its length, or 0.
DWORD final_path(HANDLE handle, char (&path)[max_final_path]) {
    const DWORD length = GetFinalPathNameByHandleA(handle, path, max_final_path, 0);
    return length < max_final_path ? length : 0;
}

// Whether the file open as `handle` lies inside the working directory, by the final paths of
// both, so that a link in a mod folder cannot carry a file from elsewhere into a patch. Its
// final path below the working directory goes to `relative` when given.
bool lies_beneath_working_directory(HANDLE handle, std::string* relative = nullptr) {
    // The working directory does not change during a run: its path is read once.
    static char directory[max_final_path];
    static DWORD directory_length = 0;
    if (directory_length == 0) {
        const HANDLE folder =
            CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            return false;
        }
        directory_length = final_path(folder, directory);
        (void)CloseHandle(folder); // only its path was needed
        if (directory_length == 0) {
            return false;
        }
    }
    char file[max_final_path];
    const DWORD file_length = final_path(handle, file);
    const bool directory_ends_in_separator = directory[directory_length - 1] == '\\';
    const bool inside = file_length > directory_length &&
                        _strnicmp(file, directory, directory_length) == 0 &&
                        (directory_ends_in_separator || file[directory_length] == '\\');
    if (inside && relative != nullptr) {
        *relative = file + directory_length + (directory_ends_in_separator ? 0 : 1);
    }
    return inside;
}

// Opens `name` without access to its data, following links, only to learn where it leads.
HANDLE open_to_locate(const char* name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Adds what `folder` ("" = the working directory) holds, and everything below it, to `entries`.
void list_below(const std::string& folder, std::vector<folder_entry>* entries) {
    const std::string pattern = folder.empty() ? "*" : folder + "\\*";
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        entries->push_back({folder.empty() ? "." : folder, entry_closed_folder, 0});
        return;
    }
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder.empty() ? name : folder + '\\' + name;
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link or junction: a row through it finds what it leads to, which is listed
            // where it lies when that is inside the folder.
            const HANDLE target = open_to_locate(path.c_str());
            if (target == INVALID_HANDLE_VALUE) {
                entries->push_back({path, entry_link_nowhere, 0});
                continue;
            }
            const bool inside = lies_beneath_working_directory(target);
            (void)CloseHandle(target); // only its path was needed
            if (!inside) {
                entries->push_back({path, entry_link_outside, 0});
            }
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            list_below(path, entries);
        } else {
            const uint64_t size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
            entries->push_back({path, entry_file, size});
        }
    } while (FindNextFileA(search, &found));
    (void)FindClose(search); // the listing is complete either way
}

HANDLE open_unshared(const char* name, DWORD disposition) {
    return CreateFileA(name, output_access, output_share, nullptr, disposition, output_attributes,
                       nullptr);
}

// Opens `name` as a new or emptied output held by this run alone, or returns
// INVALID_HANDLE_VALUE.
HANDLE open_output(const char* name) {
    HANDLE handle = open_unshared(name, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_plain_file =
        GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (is_plain_file && info.nNumberOfLinks > 1) {
        // Emptying it would empty its other names too: the name gets a new file instead.
        (void)CloseHandle(handle); // nothing was written through it
        handle = DeleteFileA(name) ? open_unshared(name, CREATE_NEW) : INVALID_HANDLE_VALUE;
        if (handle == INVALID_HANDLE_VALUE) {
            return handle;
        }
    }
    if (!is_plain_file || !SetEndOfFile(handle)) {
        (void)CloseHandle(handle); // nothing was written through it
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

void prepare_process() {
    // Standard output in binary mode: the transcript's "\n" reaches a pipe or file as the same
    // bytes the POSIX build writes, not as "\r\n". A console starts a new line for "\n" alone.
    (void)_setmode(_fileno(stdout), _O_BINARY);
}

int open_row(const char* row, std::string* found_at) {
    // The row goes to the system as it is: Windows takes '\' as the separator and ignores
    // letter case, so no mapping is needed.
    const int fd = open_input(row);
    const HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : nullptr;
    if (fd >= 0 && !lies_beneath_working_directory(handle, found_at)) {
        (void)_close(fd); // nothing was read through it
        return -1;
    }
    return fd;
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

void list_folder_files(std::vector<folder_entry>* entries) {
    list_below("", entries);
}

bool lies_in_working_directory(const char* name, std::string* relative) {
    const HANDLE handle = open_to_locate(name);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool inside = lies_beneath_working_directory(handle, relative);
    (void)CloseHandle(handle); // only its path was needed
    return inside;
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

void forget_listings() {}

int create_output(output_file* output) {
    const HANDLE handle = open_output(output->name);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), output_flags);
    if (fd < 0) {
        (void)CloseHandle(handle); // nothing was written through it
        return -1;
    }
    output->fd = fd;
    return 0;
}

int create_new(const char* name) {
    return _open(name, new_file_flags, new_file_mode);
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

int close_output(output_file* output) {
    // Exclusive: the interrupt handler must not close the same descriptor a second time.
    AcquireSRWLockExclusive(&guard_lock);
    const int status = output->fd < 0 ? 0 : _close(output->fd);
    output->fd = -1;
    ReleaseSRWLockExclusive(&guard_lock);
    return status;
}

int remove_output(output_file* output) {
    // Windows removes no file that is open, so the handle goes first; the name stays guarded
    // until it is gone.
    (void)close_output(output); // the file is gone or stays behind; the status says which
    const int removed = std::remove(output->name);
    const bool is_gone = removed == 0 || errno == ENOENT;
    AcquireSRWLockExclusive(&guard_lock);
    for (output_file*& guarded : guarded_outputs) {
        if (guarded == output) {
            guarded = nullptr;
        }
    }
    ReleaseSRWLockExclusive(&guard_lock);
    return is_gone ? 0 : -1;
}

void guard_output(output_file* output) {
    AcquireSRWLockExclusive(&guard_lock);
    guarded_outputs[guarded_outputs[0] == nullptr ? 0 : 1] = output;
    ReleaseSRWLockExclusive(&guard_lock);
    if (!handler_installed) {
        // Covers Ctrl-C, Ctrl-Break and the console window being closed.
        (void)SetConsoleCtrlHandler(on_console_event, TRUE); // without it only clean-up is lost
        handler_installed = true;
    }
}

void release_outputs() {
    AcquireSRWLockExclusive(&guard_lock);
    guarded_outputs[0] = nullptr;
    guarded_outputs[1] = nullptr;
    ReleaseSRWLockExclusive(&guard_lock);
}
