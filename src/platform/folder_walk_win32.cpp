// Listing the files below a folder the user named, on Windows.

#include "folder_walk.h"

#include <string>
#include <vector>

#include <windows.h>

#include "folder_names.h"
#include "host_common.h"

namespace {

std::string reason(const std::string& path, DWORD error) {
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string said(text, length);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
        said.pop_back();
    }
    return path + ": " + (said.empty() ? "error " + std::to_string(error) : said);
}

} // namespace

int walk_below(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
               std::string* problem) {
    const std::string host_folder = folder.empty() ? root : root + '/' + folder;
    std::vector<listed_name> names;
    int error = 0;
    const int status = read_folder(host_folder.c_str(), &names, &error);
    if (status != 0) {
        *problem = reason(host_folder, status == folder_refused_memory
                                           ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)
                                           : static_cast<DWORD>(error));
        return -1;
    }
    for (const listed_name& listed : names) {
        const std::string path = folder.empty() ? listed.name : folder + '/' + listed.name;
        if (listed.kind == listing_link) {
            // A link to a file counts as that file; a link or junction to a folder
            // (listing_folder_link) is not walked, so that no folder is listed twice and no loop
            // is followed.
            const DWORD target = GetFileAttributesA((root + '/' + path).c_str());
            if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                paths->push_back(path);
            }
        } else if (listed.kind == listing_folder) {
            if (walk_below(root, path, paths, problem) != 0) {
                return -1;
            }
        } else if (listed.kind == listing_file) {
            paths->push_back(path);
        }
    }
    return 0;
}

std::string walk_root(const char* root) {
    std::string base = root;
    while (base.size() > 1 && (base.back() == '\\' || base.back() == '/') &&
           base[base.size() - 2] != ':') {
        base.pop_back();
    }
    return base;
}
