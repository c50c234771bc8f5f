// What lies inside the working directory, on Windows.

#include "beneath.h"

#include <string>

#include "file_io.h"
#include "host_win32.h"

namespace {

// The working directory's final path, read once: it does not change during a run. The main
// thread's alone.
struct beneath_state {
    char directory[max_final_path];
    DWORD directory_length; // 0 = not read yet
};
beneath_state beneath = {{}, 0};

} // namespace

DWORD final_path(HANDLE handle, char (&path)[max_final_path]) {
    const DWORD length = GetFinalPathNameByHandleA(handle, path, max_final_path, 0);
    return length < max_final_path ? length : 0;
}

bool lies_beneath_working_directory(HANDLE handle, std::string* relative, bool may_be_itself) {
    char(&directory)[max_final_path] = beneath.directory;
    DWORD& directory_length = beneath.directory_length;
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

bool lies_in_working_directory(const char* name, std::string* relative) {
    const HANDLE handle = open_to_locate(name);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool inside = lies_beneath_working_directory(handle, relative);
    (void)CloseHandle(handle); // only its path was needed
    return inside;
}

int open_beneath(const char* path, std::string* final_path, file_stamp* stamp) {
    // The path goes to the system as it is: Windows takes '\' as the separator and ignores
    // letter case itself.
    const int fd = open_input(path);
    if (fd >= 0 && !lies_beneath_working_directory(handle_of(fd), final_path)) {
        (void)close_fd(fd); // nothing was read through it
        return -1;
    }
    if (fd >= 0 && stamp != nullptr && stamp_fd(fd, stamp) != 0) {
        *stamp = {}; // never trusted by its stamp
    }
    return fd;
}
