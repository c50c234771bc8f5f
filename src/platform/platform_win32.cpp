// rand_s, the C runtime's door to the system's random numbers, is declared only on request.
#define _CRT_RAND_S
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
#include <winternl.h>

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
// Folders below DIR: enough access to stand in them. Reading and writing are shared, deletion
// is not, so while this run holds a folder nobody can rename it, remove it or put a link in
// its place. A reparse point is opened as itself, to be refused.
constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD folder_share = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD folder_attributes = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr int folder_fd_flags = _O_RDONLY | _O_BINARY;
// A temp file: written through the handle, renamed and deleted through it too (DELETE).
constexpr DWORD temp_access = GENERIC_WRITE | DELETE;
constexpr int temp_fd_flags = _O_WRONLY | _O_BINARY;
// See the POSIX build: only a file system that answers "exists" to everything reaches it.
constexpr int max_temp_name_attempts = 1000;

// Interrupt clean-up. The console control handler runs on a thread of its own while the main
// flow goes on, so the two share this lock: descriptor calls hold it shared, guard changes and
// the closing of outputs hold it exclusively, and the handler takes it and never gives it back.
// Once the handler has closed a guarded descriptor the main flow cannot touch that number again,
// and a descriptor the main flow closed is never closed a second time by the handler.
SRWLOCK guard_lock = SRWLOCK_INIT;
// Set and cleared by the main thread alone; read by the handler, on its thread, under the lock.
// Lock-free atomics, as on POSIX, so that no reader ever sees half a pointer.
std::atomic<output_file*> guarded_outputs[2] = {nullptr, nullptr}; // removed on an interrupt
std::atomic<temp_file*> guarded_temp = nullptr; // deleted through its handle on an interrupt
static_assert(std::atomic<output_file*>::is_always_lock_free &&
                  std::atomic<temp_file*>::is_always_lock_free,
              "the interrupt handler reads lock-free atomics only");
bool handler_installed = false;

// The console's output code page before prepare_process() set UTF-8, put back when the process
// ends; 0 = left as it was (no console, already UTF-8, or no UTF-8 code page to match).
UINT original_output_code_page = 0;

// A console keeps the code page a program sets after the program has ended, and the Command
// Prompt then shows its own accented text wrongly: so it is put back on every way out.
void restore_output_code_page() {
    if (original_output_code_page != 0) {
        (void)SetConsoleOutputCP(original_output_code_page); // the process ends either way
    }
}

// Runs when no handler of a guarded output ends the process first, and ends it as that one
// does (see on_console_event for why not by returning FALSE).
BOOL WINAPI restore_on_console_event(DWORD /*event*/) {
    restore_output_code_page();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Marks the file open as `handle` for deletion when its last handle closes, or clears the mark.
bool set_delete_on_close(HANDLE handle, bool is_deleted) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = is_deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

BOOL WINAPI on_console_event(DWORD /*event*/) {
    AcquireSRWLockExclusive(&guard_lock);
    temp_file* const temp = guarded_temp.load();
    if (temp != nullptr && temp->fd != -1) {
        // Through the handle, whatever the folders above it are called by now.
        (void)set_delete_on_close(handle_of(temp->fd), true); // as below
        (void)_close(temp->fd);
    }
    for (const std::atomic<output_file*>& guarded : guarded_outputs) {
        output_file* const output = guarded.load();
        if (output == nullptr) {
            continue;
        }
        // A file open in this process cannot be removed on Windows, so close it first.
        if (output->fd != -1) {
            (void)_close(output->fd); // nothing more can be done about a failure here
        }
        (void)std::remove(output->name);
    }
    restore_output_code_page();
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
// final path below the working directory goes to `relative` when given. With `may_be_itself`,
// the working directory itself counts as inside too (for a link or junction to a folder).
bool lies_beneath_working_directory(HANDLE handle, std::string* relative = nullptr,
                                    bool may_be_itself = false) {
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
    const bool is_itself = may_be_itself && file_length == directory_length &&
                           _strnicmp(file, directory, directory_length) == 0;
    const bool inside =
        is_itself ||
        (file_length > directory_length && _strnicmp(file, directory, directory_length) == 0 &&
         (directory_ends_in_separator || file[directory_length] == '\\'));
    if (inside && relative != nullptr) {
        *relative =
            is_itself ? "" : file + directory_length + (directory_ends_in_separator ? 0 : 1);
    }
    return inside;
}

// Opens `name` without access to its data, following links, only to learn where it leads.
HANDLE open_to_locate(const char* name) {
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int errno_of(DWORD error);

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Whether a failed open found nothing there, rather than being kept from looking.
bool found_nothing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The system's reason for `error`, in the C runtime's words, as the POSIX build gives them.
std::string reason_of(DWORD error) {
    return std::strerror(errno_of(error));
}

// Adds the file at `path`, which a listing gave, to `entries` with its identity; what cannot be
// examined is added with its reason, and a file gone since the listing is left out.
void list_file(const std::string& path, uint64_t size, std::vector<folder_entry>* entries) {
    const HANDLE handle = open_to_locate(path.c_str());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_known =
        handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
        (void)CloseHandle(handle); // only its identity was needed
    }
    if (is_known) {
        entries->push_back({path, entry_file, size, identity_of(info), ""});
    } else if (!found_nothing(error)) {
        entries->push_back({path, entry_unexaminable, 0, {}, reason_of(error)});
    }
}

// Adds what a link or junction at `path` stands for to `entries`: nothing when it leads inside,
// since a row through it finds what it leads to and that is listed where it lies.
void list_link(const std::string& path, std::vector<folder_entry>* entries) {
    const HANDLE target = open_to_locate(path.c_str());
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        entries->push_back(found_nothing(error)
                               ? folder_entry{path, entry_link_nowhere, 0, {}, ""}
                               : folder_entry{path, entry_unexaminable, 0, {}, reason_of(error)});
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_folder = GetFileInformationByHandle(target, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool inside = lies_beneath_working_directory(target, nullptr, is_folder);
    (void)CloseHandle(target); // only its path was needed
    if (!inside) {
        entries->push_back({path, entry_link_outside, 0, {}, ""});
    }
}

// Adds what `folder` ("" = the working directory) holds, and everything below it, to `entries`.
void list_below(const std::string& folder, std::vector<folder_entry>* entries) {
    const std::string pattern = folder.empty() ? "*" : folder + "\\*";
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        entries->push_back(
            {folder.empty() ? "." : folder, entry_closed_folder, 0, {}, reason_of(GetLastError())});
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
            list_link(path, entries);
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            list_below(path, entries);
        } else {
            list_file(path, (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow, entries);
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
        original_output_code_page = output_code_page;
        (void)std::atexit(restore_output_code_page); // a return from main ends every run
        (void)SetConsoleCtrlHandler(restore_on_console_event, TRUE); // else Ctrl-C keeps UTF-8
    }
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

namespace {
int fail_with_last_error();
int descriptor_of(HANDLE handle, int flags);
} // namespace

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

int list_folder_files(std::vector<folder_entry>* entries) {
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them. A folder handle open at that moment stays open until the process
    // ends, which the refusal ends soon.
    try {
        list_below("", entries);
        return 0;
    } catch (const std::bad_alloc&) {
        entries->clear();
        entries->shrink_to_fit();
        return -1;
    }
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

namespace {
void install_handler();
} // namespace

int create_output(output_file* output) {
    install_handler();
    // Held exclusively from before the file is made or emptied until it is guarded: a console
    // event meanwhile waits for the lock, then finds the output guarded and removes it, so an
    // old file is never left cut short.
    AcquireSRWLockExclusive(&guard_lock);
    const HANDLE handle = open_output(output->name);
    int fd = -1;
    if (handle != INVALID_HANDLE_VALUE) {
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), output_flags);
        if (fd < 0) {
            (void)CloseHandle(handle); // nothing was written through it
        }
    }
    if (fd >= 0) {
        output->fd = fd;
        for (std::atomic<output_file*>& guarded : guarded_outputs) {
            output_file* none = nullptr;
            if (guarded.compare_exchange_strong(none, output)) {
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&guard_lock);
    return fd >= 0 ? 0 : -1;
}

int check_output(const char* name) {
    const HANDLE handle =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_file =
        GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    (void)CloseHandle(handle); // nothing was written through it
    return is_file ? 0 : -1;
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

int64_t read_at(int fd, void* buffer, uint64_t size, uint64_t offset) {
    AcquireSRWLockShared(&guard_lock);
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

uint64_t random_key() {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        return (GetTickCount64() * 0x9E3779B97F4A7C15u) ^ GetCurrentProcessId();
    }
    return uint64_t{high} << 32 | low;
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
    for (std::atomic<output_file*>& guarded : guarded_outputs) {
        if (guarded.load() == output) {
            guarded.store(nullptr);
        }
    }
    ReleaseSRWLockExclusive(&guard_lock);
    return is_gone ? 0 : -1;
}

namespace {

// Installs the one console handler that patchmaker's outputs and patchinfo's temp files share.
void install_handler() {
    if (!handler_installed) {
        // Covers Ctrl-C, Ctrl-Break and the console window being closed.
        (void)SetConsoleCtrlHandler(on_console_event, TRUE); // without it only clean-up is lost
        handler_installed = true;
    }
}

} // namespace

void release_outputs() {
    AcquireSRWLockExclusive(&guard_lock);
    guarded_outputs[0] = nullptr;
    guarded_outputs[1] = nullptr;
    ReleaseSRWLockExclusive(&guard_lock);
}

namespace {

// The errno value nearest to a system error, for the messages that quote the C runtime's text.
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

// The path of `name` inside the folder open as `folder_fd`: the folder's final path as the
// system finds it from the handle now, then the name. CreateFile takes no folder handle, so the
// steps below that create or open a name go by this path; each one then checks by its handle
// that it reached the name inside that very folder.
bool path_in(int folder_fd, const char* name, std::string& path) {
    char folder[max_final_path];
    const DWORD length = final_path(handle_of(folder_fd), folder);
    if (length == 0) {
        errno = EIO;
        return false;
    }
    path.assign(folder, length);
    path += '\\';
    path += name;
    return true;
}

// Whether the file open as `handle` is `name` inside the folder open as `folder_fd`, by both
// final paths now; a folder above renamed between the path's making and its use fails this.
bool is_in_folder(HANDLE handle, int folder_fd, const char* name) {
    std::string expected;
    char opened[max_final_path];
    const DWORD length = final_path(handle, opened);
    return path_in(folder_fd, name, expected) && length == expected.size() &&
           _strnicmp(opened, expected.c_str(), length) == 0;
}

// Wraps an open handle in a descriptor, or closes it.
int descriptor_of(HANDLE handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        (void)CloseHandle(handle); // nothing was done through it
        errno = EMFILE;
    }
    return fd;
}

// Writes a fresh temp name into temp->name: the process id, which no other running process
// has, and 64 random bits.
void choose_temp_name(temp_file* temp) {
    unsigned int high = 0;
    unsigned int low = 0;
    static unsigned int counter = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        // Without the system's randomness, names still differ from try to try.
        high = static_cast<unsigned int>(GetTickCount64());
        low = ++counter;
    }
    (void)std::snprintf(temp->name, sizeof temp->name, ".patchinfo-%lu-%08x%08x.tmp",
                        static_cast<unsigned long>(GetCurrentProcessId()), high,
                        low); // at most 43 bytes
}

// The native rename call, found at run time in ntdll.dll, which every process has loaded.
// SetFileInformationByHandle takes the same record, but Wine turns its name into a path from
// the working directory first, whatever RootDirectory says; the native call takes a name
// relative to RootDirectory on Windows and Wine alike.
using set_information_call = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
using status_to_error_call = ULONG(WINAPI*)(LONG);
constexpr int file_rename_information = 10; // the native FILE_INFORMATION_CLASS value

// Renames the file open as `handle` to `name` inside the folder open as `folder_fd`, relative
// to the folder's handle, not by a path; a file of that name is replaced only when
// `may_replace` is set, and otherwise the call fails with ERROR_ALREADY_EXISTS. Returns true, or
// false with the system's error for GetLastError().
bool rename_in_folder(HANDLE handle, int folder_fd, const char* name, bool may_replace) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto set_information =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<set_information_call>(reinterpret_cast<void (*)()>(
                               GetProcAddress(ntdll, "NtSetInformationFile")));
    const auto status_to_error =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<status_to_error_call>(reinterpret_cast<void (*)()>(
                               GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (set_information == nullptr || status_to_error == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    const size_t length = std::strlen(name);
    // FILE_RENAME_INFO has the native record's layout.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + length * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = may_replace ? TRUE : FALSE;
    info->RootDirectory = handle_of(folder_fd);
    info->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
    for (size_t i = 0; i < length; ++i) {
        info->FileName[i] = static_cast<unsigned char>(name[i]); // names are printable ASCII
    }
    IO_STATUS_BLOCK io{};
    const LONG status = set_information(handle, &io, info, static_cast<ULONG>(buffer.size()),
                                        file_rename_information);
    if (status < 0) {
        SetLastError(status_to_error(status));
        return false;
    }
    return true;
}

} // namespace

int open_folder(const char* name) {
    const HANDLE handle = CreateFileA(name, folder_access, folder_share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with_last_error();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        (void)CloseHandle(handle); // nothing was done through it
        errno = ENOTDIR;
        return -1;
    }
    return descriptor_of(handle, folder_fd_flags);
}

int open_folder_at(int folder_fd, const char* name) {
    std::string path;
    if (!path_in(folder_fd, name, path)) {
        return -1;
    }
    const HANDLE handle = CreateFileA(path.c_str(), folder_access, folder_share, nullptr,
                                      OPEN_EXISTING, folder_attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return fail_with_last_error();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_known = GetFileInformationByHandle(handle, &info) != 0;
    const DWORD attributes = info.dwFileAttributes;
    errno = !is_known                                          ? EIO
            : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP
            : (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0     ? ENOTDIR
            : !is_in_folder(handle, folder_fd, name)           ? ENOENT
                                                               : 0;
    if (errno != 0) {
        (void)CloseHandle(handle); // nothing was done through it
        return -1;
    }
    return descriptor_of(handle, folder_fd_flags);
}

int kind_at(int folder_fd, const char* name) {
    std::string path;
    if (!path_in(folder_fd, name, path)) {
        return -1;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        errno = errno_of(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? at_absent : -1;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? at_link
           : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? at_folder
                                                            : at_file;
}

int make_folder_at(int folder_fd, const char* name) {
    std::string path;
    if (!path_in(folder_fd, name, path)) {
        return -1;
    }
    return CreateDirectoryA(path.c_str(), nullptr) ? 0 : fail_with_last_error();
}

int remove_folder_at(int folder_fd, const char* name) {
    std::string path;
    if (!path_in(folder_fd, name, path)) {
        return -1;
    }
    return RemoveDirectoryA(path.c_str()) ? 0 : fail_with_last_error();
}

namespace {

// Creates a temp file under a fresh name in the folder, marked for deletion when its handle
// closes, so that however the process ends it leaves nothing. Returns its handle, or
// INVALID_HANDLE_VALUE with errno set.
HANDLE create_temp_handle(temp_file* temp) {
    for (int attempt = 0; attempt < max_temp_name_attempts; ++attempt) {
        choose_temp_name(temp);
        std::string path;
        if (!path_in(temp->folder_fd, temp->name, path)) {
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE handle = CreateFileA(path.c_str(), temp_access, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            (void)fail_with_last_error();
            return handle;
        }
        const bool is_marked = set_delete_on_close(handle, true);
        const DWORD error = GetLastError();
        if (is_marked && is_in_folder(handle, temp->folder_fd, temp->name)) {
            return handle;
        }
        // Made elsewhere than asked, or not to be deleted with its handle: it goes at once.
        (void)CloseHandle(handle); // deletes a marked file
        if (!is_marked) {
            (void)DeleteFileA(path.c_str()); // nothing more can be done about a failure here
        }
        errno = is_marked ? ENOENT : errno_of(error);
        return INVALID_HANDLE_VALUE;
    }
    errno = EEXIST;
    return INVALID_HANDLE_VALUE;
}

} // namespace

int create_temp_at(int folder_fd, temp_file* temp) {
    temp->folder_fd = folder_fd;
    temp->fd = -1;
    temp->name[0] = '\0';
    temp->is_named = 0;
    install_handler();
    const HANDLE handle = create_temp_handle(temp);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int fd = descriptor_of(handle, temp_fd_flags); // closing the handle deleted it
    if (fd < 0) {
        return -1;
    }
    AcquireSRWLockExclusive(&guard_lock);
    temp->fd = fd;
    temp->is_named = 1;
    guarded_temp = temp;
    ReleaseSRWLockExclusive(&guard_lock);
    return 0;
}

int close_temp(temp_file* /*temp*/) {
    // _write keeps no buffer, so every byte is with the system already; the handle stays open
    // because the rename goes through it.
    return 0;
}

int rename_temp(temp_file* temp, const char* name, bool may_replace) {
    // Exclusive: the console handler must not mark the file for deletion once it has its name.
    AcquireSRWLockExclusive(&guard_lock);
    const HANDLE handle = handle_of(temp->fd);
    const bool is_renamed = set_delete_on_close(handle, false) &&
                            rename_in_folder(handle, temp->folder_fd, name, may_replace);
    const DWORD error = GetLastError();
    if (is_renamed) {
        guarded_temp = nullptr;
        temp->is_named = 0;
        (void)_close(temp->fd); // the file has its name; nothing is left to write
        temp->fd = -1;
    }
    ReleaseSRWLockExclusive(&guard_lock);
    if (!is_renamed) {
        discard_temp(temp);
        errno = errno_of(error);
        return -1;
    }
    return 0;
}

temp_faults temp_seam = {false, false};

void discard_temp(temp_file* temp) {
    AcquireSRWLockExclusive(&guard_lock);
    if (guarded_temp == temp) {
        guarded_temp = nullptr;
    }
    if (temp->fd >= 0) {
        const bool is_marked = set_delete_on_close(handle_of(temp->fd), true);
        (void)_close(temp->fd); // deletes a marked file
        temp->fd = -1;
        std::string path;
        if (!is_marked && path_in(temp->folder_fd, temp->name, path)) {
            (void)DeleteFileA(path.c_str()); // a failure leaves only a stray temp
        }
    }
    temp->is_named = 0;
    ReleaseSRWLockExclusive(&guard_lock);
}

int64_t copy_range(int from, uint64_t offset, int to, uint64_t size) {
    return copy_through_buffer(from, offset, to, size, 0);
}
