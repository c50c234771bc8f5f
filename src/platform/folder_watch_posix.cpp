// Being told when files change, on POSIX hosts: inotify on Linux, the stat pass elsewhere.

#include "folder_watch.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include "folder_names.h"
#include "host_common.h"
#include "host_posix.h"

namespace {

#if defined(__linux__)
// Every change to a name or the bytes behind it; IN_DONT_FOLLOW and IN_ONLYDIR so that a link
// in the tree is never followed out of it.
constexpr uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// Marks the watch of the file's own folder when it is none of the trees' folders.
constexpr const char* file_folder_only = "\x01";

std::string joined(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

// Watches `folder` and every folder below it; with `report`, names each file found there
// (the files a folder made after the start already holds when it is watched). Returns 0, or
// -1 with *reason set when the system refused a watch.
int watch_tree(folder_watch* watch, const std::string& folder, std::vector<std::string>* report,
               std::string* reason) {
    const std::string host_path = folder.empty() ? "." : folder;
    const int wd = inotify_add_watch(watch->notify_fd, host_path.c_str(), watched_events);
    if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return 0; // gone already: its removal is reported by its parent's watch
        }
        *reason = errno == ENOSPC ? "the system's limit of watched folders is reached "
                                    "(fs.inotify.max_user_watches)"
                                  : std::string("the system refused to watch ") + host_path + ": " +
                                        std::strerror(errno);
        return -1;
    }
    // A folder reached by two paths is one watch; its first path names it.
    watch->folders.emplace(wd, folder);
    std::vector<listed_name> names;
    int error = 0;
    if (read_folder(host_path.c_str(), &names, &error) != 0) {
        return 0; // unreadable: its changes are still reported, its folders are not walked
    }
    for (const listed_name& name : names) {
        const std::string path = joined(folder, name.name.c_str());
        struct stat info {};
        const bool is_folder = name.kind == listing_folder ||
                               (name.kind == listing_unknown && lstat(path.c_str(), &info) == 0 &&
                                S_ISDIR(info.st_mode));
        if (is_folder) {
            if (watch_tree(watch, path, report, reason) != 0) {
                return -1;
            }
        } else if (report != nullptr) {
            report->push_back(path);
        }
    }
    return 0;
}

// Starts inotify on the trees and the file's folder. Returns 0, or -1 with *reason set.
int start_native(folder_watch* watch, std::string* reason) {
    watch->notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->notify_fd < 0) {
        *reason = std::string("the system refused a watcher: ") + std::strerror(errno);
        return -1;
    }
    for (const std::string& tree : watch->trees) {
        if (watch_tree(watch, tree, nullptr, reason) != 0) {
            return -1;
        }
    }
    if (!watch->file.empty()) {
        const size_t slash = watch->file.find_last_of('/');
        const std::string folder =
            slash == std::string::npos ? "." : watch->file.substr(0, slash + 1);
        const int wd = inotify_add_watch(watch->notify_fd, folder.c_str(), watched_events);
        if (wd < 0) {
            *reason =
                std::string("the system refused to watch ") + folder + ": " + std::strerror(errno);
            return -1;
        }
        // Unless it is a folder of the trees, only the file is reported from it.
        (void)watch->folders.emplace(wd, file_folder_only);
    }
    return 0;
}

// Whether a change to `name` in the folder watched as `wd` is one to the watched file.
bool is_watched_file(const folder_watch* watch, int wd, const char* name) {
    if (watch->file.empty()) {
        return false;
    }
    const size_t slash = watch->file.find_last_of('/');
    const char* file_name = watch->file.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (std::strcmp(name, file_name) != 0) {
        return false;
    }
    // The folder's identity, not its spelling: "." and "../mod" may be one folder.
    const std::string folder = slash == std::string::npos ? "." : watch->file.substr(0, slash + 1);
    const auto found = watch->folders.find(wd);
    if (found != watch->folders.end() && found->second == file_folder_only) {
        return true;
    }
    struct stat a {};
    struct stat b {};
    return found != watch->folders.end() &&
           stat(found->second.empty() ? "." : found->second.c_str(), &a) == 0 &&
           stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads every event waiting and reports it. Returns 0, or -1 when the watch broke.
int read_events(folder_watch* watch, std::vector<std::string>* changed) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(watch->notify_fd, buffer, sizeof buffer);
        if (got < 0) {
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                changed->push_back(unknown_change);
                continue;
            }
            const auto folder = watch->folders.find(event->wd);
            if ((event->mask & IN_IGNORED) != 0) {
                if (folder != watch->folders.end()) {
                    watch->folders.erase(folder); // the folder went: its watch went with it
                }
                continue;
            }
            if (folder == watch->folders.end() || event->len == 0) {
                continue; // a change to a watched folder itself shows in its parent's watch
            }
            if (is_watched_file(watch, event->wd, event->name)) {
                changed->push_back(watch->file);
            }
            if (folder->second == file_folder_only) {
                continue;
            }
            const std::string path = joined(folder->second, event->name);
            changed->push_back(path);
            if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                std::string reason;
                if (watch_tree(watch, path, changed, &reason) != 0) {
                    return -1; // the limit is reached: the caller falls back to the stat pass
                }
            }
        }
    }
}
#endif

} // namespace

bool stamp_watched(const std::string& path, watched_stamp* stamp) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0) {
        return false;
    }
    struct stat info = link;
    if (S_ISLNK(link.st_mode) && stat(path.c_str(), &info) != 0) {
        *stamp = {0, 0, 0, false}; // a link to nothing: seen again when its target comes
        return true;
    }
    const bool is_folder = S_ISDIR(link.st_mode);
    const bool has_size = S_ISREG(info.st_mode);
    *stamp = {has_size ? static_cast<uint64_t>(info.st_size) : 0, nanoseconds_of(info.st_mtim),
              is_folder ? 0 : static_cast<uint64_t>(info.st_ino), is_folder};
    return true;
}

int start_watch(folder_watch* watch, const std::vector<std::string>& trees, const std::string& file,
                bool force_stat, std::string* reason) {
    reset_watch(watch, trees, file);
    reason->clear();
#if defined(__linux__)
    if (!force_stat) {
        if (start_native(watch, reason) == 0) {
            watch->is_native = true;
            return 0;
        }
        stop_watch(watch);
        watch->trees = trees;
        watch->file = file;
    }
#else
    if (!force_stat) {
        *reason = "this system has no watcher that patchmaker knows";
    }
#endif
    std::vector<std::string> first;
    take_stat_pass(watch, &first);
    return 0;
}

int wait_for_changes(folder_watch* watch, int timeout_ms, std::vector<std::string>* changed) {
#if defined(__linux__)
    if (watch->is_native) {
        pollfd ready = {watch->notify_fd, POLLIN, 0};
        const int got = poll(&ready, 1, timeout_ms);
        if (got < 0) {
            return errno == EINTR ? 0 : -1;
        }
        return got == 0 ? 0 : read_events(watch, changed);
    }
#endif
    return wait_for_stat_pass(watch, timeout_ms, changed);
}

void stop_watch(folder_watch* watch) {
    if (watch->notify_fd >= 0) {
        (void)close(watch->notify_fd); // its watches go with it
    }
    watch->notify_fd = -1;
    watch->folders.clear();
    watch->stamps.clear();
    watch->is_native = false;
}
