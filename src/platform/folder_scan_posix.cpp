// The scan of the working directory for the check mode, on POSIX hosts.

#include "folder_scan.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "host_posix.h"

namespace {

bool list_below(const std::string& folder, std::vector<folder_entry>* entries, bool is_names_only);

// Adds what stands at `path`, a name that a listing gave, to `entries`; a folder with
// everything below it. Returns false when a listing below was refused memory.
bool list_name(const std::string& path, std::vector<folder_entry>* entries, bool is_names_only) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (!found_nothing(error)) {
            entries->push_back({path, entry_unexaminable, 0, {}, std::strerror(error)});
        }
        return true; // else gone since the listing
    }
    if (S_ISDIR(info.st_mode)) {
        return list_below(path, entries, is_names_only);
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

// Adds what `folder` ("" = the working directory) holds, and everything below it, to `entries`.
// Returns false when memory was refused while a folder was open (it is closed first); a refusal
// elsewhere reaches list_folder_files() as std::bad_alloc, with no handle open.
bool list_below(const std::string& folder, std::vector<folder_entry>* entries, bool is_names_only) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        const int error = errno;
        entries->push_back(
            {folder.empty() ? "." : folder, entry_closed_folder, 0, {}, std::strerror(error)});
        return true;
    }
    // Each name with its kind as the listing tells it (DT_UNKNOWN where the file system does
    // not), which spares a names-only listing a look at each file.
    std::vector<std::pair<std::string, unsigned char>> names;
    bool is_read = true;
    try {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name, entry->d_type);
            }
        }
    } catch (const std::bad_alloc&) {
        is_read = false;
    }
    (void)closedir(dir); // a listing that was read is complete whatever closedir says
    for (size_t i = 0; i < names.size() && is_read; ++i) {
        const std::string path = folder.empty() ? names[i].first : folder + '/' + names[i].first;
        if (is_names_only && names[i].second == DT_REG) {
            entries->push_back({path, entry_file, 0, {}, ""});
        } else if (is_names_only && names[i].second == DT_DIR) {
            is_read = list_below(path, entries, is_names_only);
        } else {
            is_read = list_name(path, entries, is_names_only);
        }
    }
    return is_read;
}

} // namespace

int list_folder_files(std::vector<folder_entry>* entries, bool is_names_only) {
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them (list_below() closes a folder it holds first).
    bool is_complete = false;
    try {
        is_complete = list_below("", entries, is_names_only);
    } catch (const std::bad_alloc&) {
        is_complete = false;
    }
    if (!is_complete) {
        entries->clear();
        entries->shrink_to_fit();
        return -1;
    }
    return 0;
}
