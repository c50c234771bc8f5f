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

namespace {

// Adds what stands at `path`, a name that a listing gave, to `entries`; a folder with
// everything below it. Returns false when a listing below was refused memory.
bool list_name(const std::string& path, std::vector<folder_entry>* entries) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (!found_nothing(error)) {
            entries->push_back({path, entry_unexaminable, 0, {}, std::strerror(error)});
        }
        return true; // else gone since the listing
    }
    if (S_ISDIR(info.st_mode)) {
        return scan_below(path, entries);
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

} // namespace

bool scan_below(const std::string& folder, std::vector<folder_entry>* entries) {
    const std::string shown = folder.empty() ? "." : folder;
    std::vector<listed_name> names;
    int error = 0;
    const int status = read_folder(shown.c_str(), &names, &error);
    if (status == folder_refused_memory) {
        return false;
    }
    if (status != 0) {
        entries->push_back({shown, entry_closed_folder, 0, {}, std::strerror(error)});
        return true;
    }
    bool is_read = true;
    for (size_t i = 0; i < names.size() && is_read; ++i) {
        is_read = list_name(folder.empty() ? names[i].name : folder + '/' + names[i].name, entries);
    }
    return is_read;
}
