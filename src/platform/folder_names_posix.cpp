// A folder's names and its identity, on POSIX hosts.

#include "folder_names.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "host_posix.h"

int identify_folder(const char* path, file_identity* id) {
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

namespace {

int kind_of(unsigned char type) {
    switch (type) {
    case DT_UNKNOWN:
        return listing_unknown;
    case DT_REG:
        return listing_file;
    case DT_DIR:
        return listing_folder;
    case DT_LNK:
        return listing_link;
    default:
        return listing_other;
    }
}

} // namespace

int read_folder(const char* path, std::vector<listed_name>* names, int* error) {
    names->clear();
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        *error = errno;
        return -1;
    }
    // The standard containers report a refused allocation by throwing; this is where a listing
    // meets them, with the folder open.
    int status = 0;
    try {
        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names->push_back({entry->d_name, kind_of(entry->d_type)});
            }
            errno = 0;
        }
        if (errno != 0) {
            *error = errno;
            status = -1;
        }
    } catch (const std::bad_alloc&) {
        status = folder_refused_memory;
    }
    (void)closedir(dir); // a listing that was read is complete whatever closedir says
    if (status != 0) {
        names->clear();
        names->shrink_to_fit();
    }
    return status;
}
