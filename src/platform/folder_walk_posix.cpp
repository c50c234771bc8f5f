// Listing the files below a folder the user named, on POSIX hosts.

#include "folder_walk.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "folder_names.h"
#include "host_common.h"

std::string walk_problem(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Names the listing calls regular files are taken without a further look; any other kind is
// examined with lstat at root + '/' + path, while path stays relative for the list.
int walk_name(const std::string& root, const std::string& path, int kind,
              std::vector<std::string>* paths, std::string* problem) {
    if (kind == listing_file) {
        paths->push_back(path);
        return 0;
    }
    const std::string host_path = root + '/' + path;
    struct stat own {};
    // A folder the listing names is walked without lstat: only its mode is filled in for the check
    // below.
    if (kind == listing_folder) {
        own.st_mode = S_IFDIR;
    } else if (lstat(host_path.c_str(), &own) != 0) {
        if (errno == ENOENT) {
            return 0; // gone since the listing: not part of the copy any more
        }
        *problem = walk_problem(host_path, errno);
        return -1;
    }
    struct stat target {};
    if (S_ISDIR(own.st_mode)) {
        return walk_below(root, path, paths, problem);
    }
    // A link counts only when its target is a regular file, so links to folders and dangling links
    // are left out.
    if (S_ISREG(own.st_mode) || (S_ISLNK(own.st_mode) && stat(host_path.c_str(), &target) == 0 &&
                                 S_ISREG(target.st_mode))) {
        paths->push_back(path);
    }
    return 0;
}

// Trims trailing slashes but keeps a lone "/": "data//" gives "data", and "/" stays "/".
std::string walk_root(const char* root) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}
