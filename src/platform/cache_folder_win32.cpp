// The user's cache folder, on Windows.

#include "cache_folder.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "folder_names.h"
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
    if (is_absolute) {
        return chosen;
    }
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == '\0') {
        return "";
    }
    return std::string(local) + "\\patchmaker";
}

int make_folders(const std::string& path) {
    for (size_t at = path.find_first_of("\\/", 3);; at = path.find_first_of("\\/", at + 1)) {
        const std::string folder = path.substr(0, at);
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

void list_folder(const std::string& folder, std::vector<folder_file>* files) {
    std::vector<listed_name> names;
    int error = 0;
    if (read_folder(folder.c_str(), &names, &error) != 0) {
        return;
    }
    for (const listed_name& listed : names) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        const std::string path = folder + '\\' + listed.name;
        if (listed.kind == listing_file &&
            GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
            files->push_back({listed.name, nanoseconds_of(data.ftLastWriteTime)});
        }
    }
}
