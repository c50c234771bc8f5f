// Listing the files below a folder the user named, on Windows.

#include "folder_walk.h"

#include <string>
#include <vector>

#include <windows.h>

#include "folder_names.h"
#include "host_common.h"

std::string walk_problem(const std::string& path, int error) {
    char text[256] = "";
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string said(text, length);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
        said.pop_back();
    }
    return path + ": " + (said.empty() ? "error " + std::to_string(error) : said);
}

int walk_name(const std::string& root, const std::string& path, int kind,
              std::vector<std::string>* paths, std::string* problem) {
    if (kind == listing_link) {
        // A link to a file counts as that file; a link or junction to a folder
        // (listing_folder_link) is not walked, so that no folder is listed twice and no loop is
        // followed.
        const DWORD target = GetFileAttributesA((root + '/' + path).c_str());
        if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            paths->push_back(path);
        }
    } else if (kind == listing_folder) {
        return walk_below(root, path, paths, problem);
    } else if (kind == listing_file) {
        paths->push_back(path);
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
