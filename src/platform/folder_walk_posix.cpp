// Listing the files below a folder the user named, on POSIX hosts.

#include "folder_walk.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "folder_names.h"
#include "host_common.h"

namespace {

std::string reason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

} // namespace

int walk_below(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
               std::string* problem) {
    const std::string host_folder = folder.empty() ? root : root + '/' + folder;
    std::vector<listed_name> names;
    int error = 0;
    const int status = read_folder(host_folder.c_str(), &names, &error);
    if (status != 0) {
        *problem = reason(host_folder, status == folder_refused_memory ? ENOMEM : error);
        return -1;
    }
    for (const listed_name& listed : names) {
        const std::string path = folder.empty() ? listed.name : folder + '/' + listed.name;
        if (listed.kind == listing_file) {
            paths->push_back(path);
            continue;
        }
        const std::string host_path = root + '/' + path;
        struct stat own {};
        if (listed.kind == listing_folder) {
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
            if (walk_below(root, path, paths, problem) != 0) {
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

std::string walk_root(const char* root) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}
