// Listing the files below a folder the user named, on POSIX hosts.

#include "folder_walk.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

std::string reason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Adds the files below `folder` (a path under `root`, "" = root itself) to `paths`. Returns 0,
// or -1 with the problem.
int walk(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
         std::string* problem) {
    const std::string host_folder = folder.empty() ? root : root + '/' + folder;
    DIR* dir = opendir(host_folder.c_str());
    if (dir == nullptr) {
        *problem = reason(host_folder, errno);
        return -1;
    }
    // Each name with its type as the listing tells it, which saves a stat a name on the file
    // systems that fill it in (DT_UNKNOWN on the others).
    std::vector<std::pair<std::string, unsigned char>> names;
    errno = 0;
    int read_error = 0;
    try {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name, entry->d_type);
            }
            errno = 0;
        }
        read_error = errno;
    } catch (const std::bad_alloc&) { // the folder is closed before the refusal is told
        read_error = ENOMEM;
    }
    (void)closedir(dir); // a listing that was read is complete whatever closedir says
    if (read_error != 0) {
        *problem = reason(host_folder, read_error);
        return -1;
    }
    for (const auto& [name, type] : names) {
        const std::string path = folder.empty() ? name : folder + '/' + name;
        if (type == DT_REG) {
            paths->push_back(path);
            continue;
        }
        const std::string host_path = root + '/' + path;
        struct stat own {};
        if (type == DT_DIR) {
            own.st_mode = S_IFDIR;
        } else if (lstat(host_path.c_str(), &own) != 0) {
            if (errno == ENOENT) {
                continue; // gone since the listing: not part of the copy any more
            }
            *problem = reason(host_path, errno);
            return -1;
        }
        struct stat target {};
        if (S_ISDIR(own.st_mode)) {
            if (walk(root, path, paths, problem) != 0) {
                return -1;
            }
        } else if (S_ISREG(own.st_mode) ||
                   (S_ISLNK(own.st_mode) && stat(host_path.c_str(), &target) == 0 &&
                    S_ISREG(target.st_mode))) {
            paths->push_back(path);
        }
    }
    return 0;
}

} // namespace

int list_files_below(const char* root, std::vector<std::string>* paths, std::string* problem) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') {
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
