// The scan of the working directory for the check mode, on POSIX hosts.

#include "folder_scan.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "folder_names.h"
#include "host_common.h"
#include "host_posix.h"

std::string reason_text(int error) {
    return std::strerror(error);
}

bool scan_name(const std::string& path, int, std::vector<folder_entry>* entries,
               bool is_names_only) {
    // Every name is looked at: a link's own kind, a file's size and identity are needed anyway.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (!found_nothing(error)) {
            entries->push_back({path, entry_unexaminable, 0, {}, std::strerror(error)});
        }
        return true; // else gone since the listing
    }
    if (S_ISDIR(info.st_mode)) {
        return scan_below(path, entries, is_names_only);
    }
    if (S_ISREG(info.st_mode)) {
        entries->push_back(
            {path, entry_file, static_cast<uint64_t>(info.st_size), identity_of(info), ""});
    } else if (S_ISLNK(info.st_mode)) {
        struct stat target {};
        if (stat(path.c_str(), &target) != 0) {
            const int error = errno;
            entries->push_back(
                found_nothing(error)
                    ? folder_entry{path, entry_link_nowhere, 0, {}, ""}
                    : folder_entry{path, entry_unexaminable, 0, {}, std::strerror(error)});
        } else if (!lies_beneath_working_directory(path.c_str(), nullptr,
                                                   S_ISDIR(target.st_mode))) {
            entries->push_back({path, entry_link_outside, 0, {}, ""});
        } else if (S_ISREG(target.st_mode)) {
            entries->push_back(
                {path, entry_file, static_cast<uint64_t>(target.st_size), identity_of(target), ""});
        }
    }
    return true;
}
