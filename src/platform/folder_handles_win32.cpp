// Folder handles and temp files for writing below a folder, on Windows.

// rand_s, the C runtime's door to the system's random numbers, is declared only on request.
#define _CRT_RAND_S
#include "folder_handles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_common.h"
#include "host_win32.h"
#include "interrupt_state.h"
#include <winternl.h> // after <windows.h>, which host_win32.h includes

namespace {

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

// What the temp file calls counted on the way; the main thread's alone.
struct temp_state {
    unsigned int name_count; // names drawn without the system's randomness, so that they differ
};
temp_state temps = {0};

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

// Writes a fresh temp name into temp->name: the process id, which no other running process
// has, and 64 random bits.
void choose_temp_name(temp_file* temp) {
    unsigned int high = 0;
    unsigned int low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        // Without the system's randomness, names still differ from try to try.
        high = static_cast<unsigned int>(GetTickCount64());
        low = ++temps.name_count;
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

bool set_delete_on_close(HANDLE handle, bool is_deleted) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = is_deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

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

int create_temp_at(int folder_fd, temp_file* temp) {
    start_temp(folder_fd, temp);
    const HANDLE handle = create_temp_handle(temp);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int fd = descriptor_of(handle, temp_fd_flags); // closing the handle deleted it
    if (fd < 0) {
        return -1;
    }
    AcquireSRWLockExclusive(&interrupt.lock);
    temp->fd = fd;
    temp->is_named = 1;
    interrupt.temp = temp;
    ReleaseSRWLockExclusive(&interrupt.lock);
    return 0;
}

int close_temp(temp_file* /*temp*/) {
    // _write keeps no buffer, so every byte is with the system already; the handle stays open
    // because the rename goes through it.
    return 0;
}

int rename_temp(temp_file* temp, const char* name, bool may_replace) {
    // Exclusive: the console handler must not mark the file for deletion once it has its name.
    AcquireSRWLockExclusive(&interrupt.lock);
    const HANDLE handle = handle_of(temp->fd);
    const bool is_renamed = set_delete_on_close(handle, false) &&
                            rename_in_folder(handle, temp->folder_fd, name, may_replace);
    const DWORD error = GetLastError();
    if (is_renamed) {
        interrupt.temp = nullptr;
        temp->is_named = 0;
        (void)_close(temp->fd); // the file has its name; nothing is left to write
        temp->fd = -1;
    }
    ReleaseSRWLockExclusive(&interrupt.lock);
    if (!is_renamed) {
        discard_temp(temp);
        errno = errno_of(error);
        return -1;
    }
    return 0;
}

temp_faults temp_seam = {false, false};

void discard_temp(temp_file* temp) {
    AcquireSRWLockExclusive(&interrupt.lock);
    if (interrupt.temp == temp) {
        interrupt.temp = nullptr;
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
    ReleaseSRWLockExclusive(&interrupt.lock);
}
