#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int output_flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t output_mode = 0666; // the umask takes away what the user does not want
// O_NONBLOCK keeps a FIFO at a listed path from blocking the open; it does nothing to a
// regular file, and anything else is refused right after.
constexpr int input_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr uint64_t max_io_chunk = 1u << 30; // Linux moves at most about 2 GiB per call

// One directory's names, sorted by (folded name, name): all spellings of one name ignoring
// case stand together, in byte order.
using listing = std::vector<std::pair<std::string, std::string>>;

// Directory listings by host path, read at most once each until forget_listings().
std::map<std::string, listing>* listings = nullptr;

std::string fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

const listing& list_directory(const std::string& directory) {
    if (listings == nullptr) {
        listings = new std::map<std::string, listing>;
    }
    auto found = listings->find(directory);
    if (found != listings->end()) {
        return found->second;
    }
    listing names;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir != nullptr) {
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(fold(name), name);
            }
        }
        (void)closedir(dir); // a listing that was read is complete whatever closedir says
    }
    std::sort(names.begin(), names.end());
    return listings->emplace(directory, std::move(names)).first->second;
}

// Finds the on-disk spelling of `component` in `directory`: the exact spelling if present,
// else the first name in byte order that equals it ignoring case. Returns false when none.
bool match_component(const std::string& directory, const std::string& component,
                     std::string& spelling) {
    const listing& names = list_directory(directory);
    const std::string key = fold(component);
    auto it = std::lower_bound(names.begin(), names.end(), std::make_pair(key, std::string()));
    if (it == names.end() || it->first != key) {
        return false;
    }
    spelling = it->second;
    for (; it != names.end() && it->first == key; ++it) {
        if (it->second == component) {
            spelling = component;
            break;
        }
    }
    return true;
}

// Resolves a '/'-separated relative path one component at a time, ignoring letter case.
bool resolve_ignoring_case(const std::string& path, std::string& resolved) {
    resolved.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string spelling;
        if (!match_component(resolved, path.substr(start, end - start), spelling)) {
            return false;
        }
        resolved += resolved.empty() ? spelling : "/" + spelling;
        start = end + 1;
    }
    return true;
}

// Opens a regular file read-only. Sets `exists` when something is at the path, so that the
// caller does not look for other spellings of a name that is present but unreadable.
int open_regular(const char* path, bool& exists) {
    int fd = open(path, input_flags);
    exists = fd >= 0 || (errno != ENOENT && errno != ENOTDIR);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        (void)close(fd); // nothing was read through it
        return -1;
    }
    (void)fcntl(fd, F_SETFL, O_RDONLY); // clear O_NONBLOCK; without effect on a regular file
    return fd;
}

// Interrupt clean-up: the names to remove, set and cleared by the main flow.
const char* volatile guarded_names[2] = {nullptr, nullptr};
volatile sig_atomic_t handlers_installed = 0;

extern "C" void on_interrupt(int signal_number) {
    for (const char* volatile& name : guarded_names) {
        if (name != nullptr) {
            (void)unlink(name); // nothing more can be done about a failure here
        }
    }
    // End as the signal would have ended the process, so the shell sees the usual status.
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

} // namespace

void prepare_process() {
    // Past a file-size limit a write must fail with EFBIG, not kill the process unseen.
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

int open_row(const char* row) {
    std::string path = row;
    std::replace(path.begin(), path.end(), '\\', '/');
    bool exists = false;
    int fd = open_regular(path.c_str(), exists);
    if (fd >= 0 || exists) {
        return fd;
    }
    std::string resolved;
    if (!resolve_ignoring_case(path, resolved) || resolved == path) {
        return -1;
    }
    return open_regular(resolved.c_str(), exists);
}

void forget_listings() {
    delete listings;
    listings = nullptr;
}

int create_output(const char* name) {
    return open(name, output_flags, output_mode);
}

int64_t read_fd(int fd, void* buffer, uint64_t size) {
    uint64_t total = 0;
    while (total < size) {
        size_t chunk = static_cast<size_t>(std::min(size - total, max_io_chunk));
        ssize_t got = read(fd, static_cast<char*>(buffer) + total, chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(total);
}

int64_t write_fd(int fd, const void* buffer, uint64_t size) {
    uint64_t total = 0;
    while (total < size) {
        size_t chunk = static_cast<size_t>(std::min(size - total, max_io_chunk));
        ssize_t put = write(fd, static_cast<const char*>(buffer) + total, chunk);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return total == 0 ? -1 : static_cast<int64_t>(total);
        }
        if (put == 0) {
            break;
        }
        total += static_cast<uint64_t>(put);
    }
    return static_cast<int64_t>(total);
}

int64_t seek_fd(int fd, int64_t offset, int origin) {
    int whence = origin == seek_from_start ? SEEK_SET
                 : origin == seek_from_end ? SEEK_END
                                           : SEEK_CUR;
    return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

int close_fd(int fd) {
    return close(fd);
}

int remove_file(const char* name) {
    return std::remove(name);
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)std::vprintf(format, args);
    va_end(args);
    (void)std::fflush(stdout); // a transcript line that cannot be shown cannot be reported
}

void guard_output(int slot, const char* name, int /*fd*/) {
    if (handlers_installed == 0) {
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        (void)sigemptyset(&action.sa_mask);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            (void)sigaction(signal_number, &action, nullptr);
        }
        handlers_installed = 1;
    }
    guarded_names[slot & 1] = name;
}

void release_outputs() {
    guarded_names[0] = nullptr;
    guarded_names[1] = nullptr;
}
