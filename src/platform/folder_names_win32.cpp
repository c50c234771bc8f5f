// A folder's names and its identity, on Windows. The row lookup needs neither there, since the
// system ignores letter case itself; they are here so that the calls mean the same on every
// host.

#include "folder_names.h"

#include <new>
#include <string>
#include <string_view>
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

namespace {

int kind_of(DWORD attributes) {
    const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return is_folder ? listing_folder_link : listing_link;
    }
    return is_folder ? listing_folder : listing_file;
}

} // namespace

int read_folder(const char* path, std::vector<listed_name>* names, int* error) {
    names->clear();
    int status = 0;
    HANDLE search = INVALID_HANDLE_VALUE;
    // The standard containers report a refused allocation by throwing; this is where a listing
    // meets them, with the search open.
    try {
        const std::string pattern = std::string(path) + "\\*";
        WIN32_FIND_DATAA found{};
        search = FindFirstFileA(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            // A drive's root holds no "." entry, so an empty one matches nothing.
            const DWORD reason = GetLastError();
            *error = static_cast<int>(reason);
            return reason == ERROR_FILE_NOT_FOUND ? 0 : -1;
        }
        do {
            const std::string_view name = found.cFileName;
            if (name != "." && name != "..") {
                names->push_back({found.cFileName, kind_of(found.dwFileAttributes)});
            }
        } while (FindNextFileA(search, &found));
        const DWORD reason = GetLastError();
        if (reason != ERROR_NO_MORE_FILES) {
            *error = static_cast<int>(reason);
            status = -1;
        }
    } catch (const std::bad_alloc&) {
        status = folder_refused_memory;
    }
    if (search != INVALID_HANDLE_VALUE) {
        (void)FindClose(search); // the listing is complete either way
    }
    if (status != 0) {
        names->clear();
        names->shrink_to_fit();
    }
    return status;
}
