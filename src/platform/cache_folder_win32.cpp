// The user's cache folder, on Windows.

#include "cache_folder.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "folder_names.h"
#include "host_common.h"
#include "host_win32.h"

std::string cache_folder(bool* is_setting_ignored) {
    const char* chosen = std::getenv("PATCHMAKER_CACHE_DIR");
    // Absolute: a drive's root ("C:\\..."), or a share or device ("\\\\server\\...").
    const bool is_absolute =
        chosen != nullptr &&
        ((std::isalpha(static_cast<unsigned char>(chosen[0])) != 0 && chosen[1] == ':' &&
          (chosen[2] == '\\' || chosen[2] == '/')) ||
         ((chosen[0] == '\\' || chosen[0] == '/') && (chosen[1] == '\\' || chosen[1] == '/')));
    *is_setting_ignored = chosen != nullptr && chosen[0] != '\0' && !is_absolute;
    // Drive-relative "C:dir" and rooted "\dir" fail the test above, so they are flagged and passed
    // over like any other relative value.
    if (is_absolute) {
        return chosen;
    }
    const char* local = std::getenv("LOCALAPPDATA");
    // LOCALAPPDATA is used as given, relative or not; only an unset or empty one yields "".
    if (local == nullptr || local[0] == '\0') {
        return "";
    }
    return std::string(local) + "\\patchmaker";
}

int make_folders(const std::string& path) {
    // Starting the search at index 3 skips the drive root: for "C:\a\b" the levels made are "C:\a"
    // and then, with at at npos, the whole path.
    for (size_t at = path.find_first_of("\\/", 3);; at = path.find_first_of("\\/", at + 1)) {
        const std::string folder = path.substr(0, at);
        // ERROR_ALREADY_EXISTS is accepted for any kind of entry; GetFileAttributesA below is what
        // confirms a folder.
        if (CreateDirectoryA(folder.c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return -1;
        }
        if (at == std::string::npos) {
            break;
        }
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? 0
               : -1;
}

bool file_modified(const std::string& path, int kind, int64_t* modified_ns) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A kind other than listing_file gives false before the path is queried; on false *modified_ns
    // is left as it was.
    if (kind != listing_file || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    *modified_ns = nanoseconds_of(data.ftLastWriteTime);
    return true;
}
