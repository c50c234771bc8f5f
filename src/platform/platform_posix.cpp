#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__) // defined by the C library headers above
#include <malloc.h>
#endif

namespace {

constexpr int output_flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t output_mode = 0666; // the umask takes away what the user does not want
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO at a listed path from blocking the open; it does nothing to a
// regular file, and anything else is refused right after.
constexpr int input_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr uint64_t max_io_chunk = 1u << 30; // Linux moves at most about 2 GiB per call
#if defined(__GLIBC__)
constexpr int mmap_threshold = 32 << 20;  // glibc's largest accepted value on 64-bit hosts
constexpr int trim_threshold = 128 << 20; // above any pair of buffers the heap serves
#endif

// One directory's names, sorted by (folded name, name): all spellings of one name ignoring
// case stand together, in byte order.
using listing = std::vector<std::pair<std::string, std::string>>;

// Directory listings by host path, read at most once each until forget_listings().
std::map<std::string, listing>* listings = nullptr;

char fold_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        c = fold_char(c);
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

// Orders an already folded name against `name` folded on the fly, in byte order as the
// listing's sort does, so that a lookup allocates nothing.
bool folded_less(const std::string& folded, std::string_view name) {
    const size_t common = std::min(folded.size(), name.size());
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(folded[i]);
        const auto b = static_cast<unsigned char>(fold_char(name[i]));
        if (a != b) {
            return a < b;
        }
    }
    return folded.size() < name.size();
}

bool folded_equal(const std::string& folded, std::string_view name) {
    if (folded.size() != name.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (folded[i] != fold_char(name[i])) {
            return false;
        }
    }
    return true;
}

// Finds the on-disk spelling of `component` in `directory`: the exact spelling if present,
// else the first name in byte order that equals it ignoring case. Returns false when none.
bool match_component(const std::string& directory, std::string_view component,
                     std::string& spelling) {
    const listing& names = list_directory(directory);
    auto it = std::lower_bound(
        names.begin(), names.end(), component,
        [](const auto& entry, std::string_view key) { return folded_less(entry.first, key); });
    if (it == names.end() || !folded_equal(it->first, component)) {
        return false;
    }
    spelling = it->second;
    for (; it != names.end() && folded_equal(it->first, component); ++it) {
        if (it->second == component) {
            spelling = it->second;
            break;
        }
    }
    return true;
}

// Resolves a '/'-separated relative path one component at a time, ignoring letter case.
bool resolve_ignoring_case(std::string_view path, std::string& resolved) {
    resolved.clear();
    size_t start = 0;
    std::string spelling;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (!match_component(resolved, path.substr(start, end - start), spelling)) {
            return false;
        }
        if (!resolved.empty()) {
            resolved += '/';
        }
        resolved += spelling;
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
#if defined(__GLIBC__)
    // By default glibc raises its mmap threshold after each large free and keeps up to twice
    // that much freed heap, so the buffers of earlier files added several MB to the peak set by
    // the largest one. Served from a heap that is not trimmed during the run, each file reuses
    // the same pages: the peak is the largest file's buffers and fewer pages are faulted in.
    // A refusal (a 32-bit host) leaves the default, which is only a little more wasteful.
    (void)mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    (void)mallopt(M_TRIM_THRESHOLD, trim_threshold);
#endif
}

int open_row(const char* row) {
    // Most rows are absent: the exact spelling is tried from a stack buffer, so that a miss
    // costs one failed open and no allocation.
    char path[PATH_MAX];
    const size_t row_length = std::strlen(row);
    if (row_length >= sizeof path) {
        return -1; // the host opens no name this long, whatever its spelling
    }
    for (size_t i = 0; i <= row_length; ++i) {
        path[i] = row[i] == '\\' ? '/' : row[i];
    }
    bool exists = false;
    int fd = open_regular(path, exists);
    if (fd >= 0 || exists) {
        return fd;
    }
    std::string resolved;
    if (!resolve_ignoring_case(std::string_view(path, row_length), resolved) || resolved == path) {
        return -1;
    }
    return open_regular(resolved.c_str(), exists);
}

int open_input(const char* name) {
    bool exists = false;
    return open_regular(name, exists);
}

void forget_listings() {
    delete listings;
    listings = nullptr;
}

int create_output(const char* name) {
    return open(name, output_flags, output_mode);
}

int create_new(const char* name) {
    return open(name, new_file_flags, output_mode);
}

int replace_file(const char* from, const char* to) {
    return rename(from, to) == 0 ? 0 : -1;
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
