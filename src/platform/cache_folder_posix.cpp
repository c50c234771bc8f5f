// The user's cache folder, on POSIX hosts.

#include "cache_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host_common.h"
#include "host_posix.h"

namespace {

constexpr mode_t cache_folder_mode = 0700; // a user's cache is for that user alone

} // namespace

std::string cache_folder(bool* is_setting_ignored) {
    const char* chosen = std::getenv("PATCHMAKER_CACHE_DIR");
    *is_setting_ignored = chosen != nullptr && chosen[0] != '\0' && chosen[0] != '/';
    // An empty PATCHMAKER_CACHE_DIR is neither used nor flagged; a relative one is flagged and,
    // like an unset one, falls through to XDG_CACHE_HOME and then HOME.
    if (chosen != nullptr && chosen[0] == '/') {
        return chosen;
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // The XDG rules: a relative path there is to be ignored.
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/patchmaker";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/patchmaker";
    }
    return "";
}

int make_folders(const std::string& path) {
    // One level per pass: for "/a/b", first "/a", then, with slash at npos, "/a/b" itself;
    // starting the search at 1 never makes the root.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        // EEXIST is accepted even when the name is a file; the stat below decides whether a folder
        // stands at the end.
        if (mkdir(folder.c_str(), cache_folder_mode) != 0 && errno != EEXIST) {
            return -1;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : -1;
}

// lstat does not follow links, so a symbolic link, even to a regular file, gives no time; on false
// *modified_ns is left as it was.
bool file_modified(const std::string& path, int, int64_t* modified_ns) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    *modified_ns = nanoseconds_of(info.st_mtim);
    return true;
}
