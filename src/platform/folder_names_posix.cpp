// A folder's names and its identity, on POSIX hosts.

#include "folder_names.h"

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

int list_folder_names(const char* path, std::vector<std::string>* names) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        return 0;
    }
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them, with the folder open.
    bool is_read = true;
    try {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names->emplace_back(entry->d_name);
            }
        }
    } catch (const std::bad_alloc&) {
        is_read = false;
    }
    (void)closedir(dir); // a listing that was read is complete whatever closedir says
    if (!is_read) {
        names->clear();
        names->shrink_to_fit();
        return -1;
    }
    return 0;
}
