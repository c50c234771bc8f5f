// A folder's names and its identity, on Windows. The row lookup needs neither there, since the
// system ignores letter case itself; they are here so that the calls mean the same on every
// host.

#include "folder_names.h"

#include <new>
#include <string>
#include <vector>

#include "host_win32.h"

int identify_folder(const char* path, file_identity* id) {
    const HANDLE handle = open_to_locate(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool is_folder = GetFileInformationByHandle(handle, &info) != 0 &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    (void)CloseHandle(handle); // only its identity was needed
    if (!is_folder) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int list_folder_names(const char* path, std::vector<std::string>* names) {
    bool is_read = true;
    HANDLE search = INVALID_HANDLE_VALUE;
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them, with the search open.
    try {
        const std::string pattern = std::string(path) + "\\*";
        WIN32_FIND_DATAA found{};
        search = FindFirstFileA(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return 0;
        }
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") {
                names->push_back(name);
            }
        } while (FindNextFileA(search, &found));
    } catch (const std::bad_alloc&) {
        is_read = false;
    }
    if (search != INVALID_HANDLE_VALUE) {
        (void)FindClose(search); // the listing is complete either way
    }
    if (!is_read) {
        names->clear();
        names->shrink_to_fit();
        return -1;
    }
    return 0;
}
