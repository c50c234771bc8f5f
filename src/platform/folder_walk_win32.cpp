// Listing the files below a folder the user named, on Windows.

#include "folder_walk.h"

#include <new>
#include <string>
#include <vector>

#include <windows.h>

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

// Adds the files below `folder` (a path under `root`, "" = root itself) to `paths`. Returns 0,
// or -1 with the problem.
int walk(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
         std::string* problem) {
    const std::string host_folder = folder.empty() ? root : root + '/' + folder;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((host_folder + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *problem = reason(host_folder, GetLastError());
        return -1;
    }
    int status = 0;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder.empty() ? name : folder + '/' + name;
        const DWORD attributes = found.dwFileAttributes;
        const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link to a file counts as that file; a link or junction to a folder is not
            // walked, so that no folder is listed twice and no loop is followed.
            const DWORD target = GetFileAttributesA((root + '/' + path).c_str());
            if (!is_folder && target != INVALID_FILE_ATTRIBUTES &&
                (target & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                paths->push_back(path);
            }
        } else if (is_folder) {
            status = walk(root, path, paths, problem);
        } else {
            paths->push_back(path);
        }
    } while (status == 0 && FindNextFileA(search, &found));
    const DWORD error = GetLastError();
    (void)FindClose(search); // the listing is complete either way
    if (status == 0 && error != ERROR_NO_MORE_FILES) {
        *problem = reason(host_folder, error);
        return -1;
    }
    return status;
}

} // namespace

int list_files_below(const char* root, std::vector<std::string>* paths, std::string* problem) {
    std::string base = root;
    while (base.size() > 1 && (base.back() == '\\' || base.back() == '/') &&
           base[base.size() - 2] != ':') {
        base.pop_back();
    }
    try {
        return walk(base, "", paths, problem);
    } catch (const std::bad_alloc&) { // see list_folder_files()
        paths->clear();
        *problem = std::string(root) + ": out of memory while listing it";
        return -1;
    }
}
