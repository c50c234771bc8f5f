#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif
#if defined(__GLIBC__) // defined by the C library headers above
#include <malloc.h>
#endif

namespace {

// No O_TRUNC: an existing file is emptied only once this run holds it alone. O_NOFOLLOW makes
// a symbolic link at an output name fail the open instead of reaching its target.
constexpr int existing_output_flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
constexpr int new_output_flags = existing_output_flags | O_CREAT | O_EXCL;
constexpr mode_t output_mode = 0666; // the umask takes away what the user does not want
constexpr int new_file_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO at a listed path from blocking the open; it does nothing to a
// regular file, and anything else is refused right after.
constexpr int input_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr uint64_t max_io_chunk = 1u << 30; // Linux moves at most about 2 GiB per call
// Folders below DIR are opened as folders only, never through a link at their own name.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
constexpr int folder_at_flags = folder_flags | O_NOFOLLOW;
constexpr mode_t folder_mode = 0777; // the umask takes away what the user does not want
constexpr int temp_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
// A temp file name is tried again with new random digits only while the name is taken; with 64
// random bits a second try is already a rarity, so this bound only stops a file system that
// answers EEXIST to everything.
constexpr int max_temp_name_attempts = 1000;
#if defined(__GLIBC__)
constexpr int mmap_threshold = 32 << 20;  // glibc's largest accepted value on 64-bit hosts
constexpr int trim_threshold = 128 << 20; // above any pair of buffers the heap serves
#endif

// ASCII capitals made small, every other byte as it is: the folding of the names module, which
// this layer may not include, for the case-ignoring search below.
char fold_byte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded_name(std::string name) {
    for (char& c : name) {
        c = fold_byte(c);
    }
    return name;
}

// One directory's names, sorted by (folded name, name): all spellings of one name ignoring
// case stand together, in byte order.
using listing = std::vector<std::pair<std::string, std::string>>;

// A folder as the system knows it (device, inode), whatever path reached it: through links such
// as `a -> .` one folder has as many paths as a row has spellings, and only its identity tells
// that they are one.
using folder_identity = std::pair<dev_t, ino_t>;

// Directory listings by folder identity, read at most once each until forget_listings(); the
// working directory's identity is read once too, since "." names one folder until a chdir.
std::map<folder_identity, listing>* listings = nullptr;
folder_identity working_identity{};
bool knows_working_identity = false;

// The identity of the folder at `directory` ("" = the working directory), following links; false
// when no folder stands there or it cannot be reached.
bool identify_folder(const std::string& directory, folder_identity* identity) {
    if (directory.empty() && knows_working_identity) {
        *identity = working_identity;
        return true;
    }
    struct stat info {};
    if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    *identity = {info.st_dev, info.st_ino};
    if (directory.empty()) {
        working_identity = *identity;
        knows_working_identity = true;
    }
    return true;
}

// Adds the names that the open folder `dir` holds, but "." and "..", to `names`.
void read_names(DIR* dir, listing* names) {
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->emplace_back(folded_name(name), name);
        }
    }
}

// The listing of the folder `identity`, reached at `directory`: read now when it was not read
// before. A folder whose names cannot be read lists nothing.
const listing& list_directory(const std::string& directory, const folder_identity& identity) {
    if (listings == nullptr) {
        listings = new std::map<folder_identity, listing>;
    }
    auto found = listings->find(identity);
    if (found != listings->end()) {
        return found->second;
    }
    listing names;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir != nullptr) {
        // A refused allocation leaves through open_row(), which turns it into a status; the
        // folder is closed on the way.
        try {
            read_names(dir, &names);
        } catch (const std::bad_alloc&) {
            (void)closedir(dir); // the names read so far are dropped with it
            throw;
        }
        (void)closedir(dir); // a listing that was read is complete whatever closedir says
    }
    std::sort(names.begin(), names.end());
    return listings->emplace(identity, std::move(names)).first->second;
}

// Orders an already folded name against `name` folded on the fly, in byte order as the
// listing's sort does, so that a lookup allocates nothing.
bool folded_less(const std::string& folded, std::string_view name) {
    const size_t common = std::min(folded.size(), name.size());
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(folded[i]);
        const auto b = static_cast<unsigned char>(fold_byte(name[i]));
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
        if (folded[i] != fold_byte(name[i])) {
            return false;
        }
    }
    return true;
}

// Whether `path` lies inside the working directory, by the real paths of both; its real path
// below the working directory goes to `relative` when given. With `may_be_itself`, the working
// directory itself counts as inside too (for a link to a folder, such as `self -> .`).
bool lies_beneath_working_directory(const char* path, std::string* relative = nullptr,
                                    bool may_be_itself = false) {
    char* const real_file = realpath(path, nullptr);
    char* const real_directory = realpath(".", nullptr);
    bool inside = false;
    if (real_file != nullptr && real_directory != nullptr) {
        const size_t length = std::strlen(real_directory);
        const bool is_root = std::strcmp(real_directory, "/") == 0;
        const bool is_itself = std::strcmp(real_file, real_directory) == 0;
        // A real path never ends in '/', so one that goes on after the folder's lies below it.
        inside = (may_be_itself && is_itself) ||
                 (std::strncmp(real_file, real_directory, length) == 0 &&
                  (is_root ? real_file[1] != '\0' : real_file[length] == '/'));
        if (inside && relative != nullptr) {
            *relative = is_itself ? "" : real_file + (is_root ? 1 : length + 1);
        }
    }
    std::free(real_file);
    std::free(real_directory);
    return inside;
}

// Whether the file open as `fd` (an O_PATH handle too), opened by `path`, lies inside the
// working directory. The opened file itself is judged, through /proc, so that a link swapped
// after the open cannot mislead; without /proc, by the real path of `path`.
bool opened_beneath_working_directory(int fd, const char* path) {
    char opened[64];
    (void)std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd); // always fits
    struct stat info {};
    return lies_beneath_working_directory(stat(opened, &info) == 0 ? opened : path);
}

file_identity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Whether a failed lstat or stat found nothing there (or a link's target is missing), rather
// than being kept from looking.
bool found_nothing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

bool list_below(const std::string& folder, std::vector<folder_entry>* entries);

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
        return list_below(path, entries);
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
bool list_below(const std::string& folder, std::vector<folder_entry>* entries) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        const int error = errno;
        entries->push_back(
            {folder.empty() ? "." : folder, entry_closed_folder, 0, {}, std::strerror(error)});
        return true;
    }
    std::vector<std::string> names;
    bool is_read = true;
    try {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
    } catch (const std::bad_alloc&) {
        is_read = false;
    }
    (void)closedir(dir); // a listing that was read is complete whatever closedir says
    for (size_t i = 0; i < names.size() && is_read; ++i) {
        is_read = list_name(folder.empty() ? names[i] : folder + '/' + names[i], entries);
    }
    return is_read;
}

// The handle `fd` when it is open on the file that `located` describes; otherwise closes it and
// returns -1 (the name led elsewhere when it was opened again).
int keep_if_same(int fd, const struct stat& located) {
    struct stat opened {};
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != located.st_dev ||
                    opened.st_ino != located.st_ino)) {
        (void)close(fd); // nothing was read through it
        return -1;
    }
    return fd;
}

#if defined(O_PATH)
// Opens for reading the regular file inside the working directory that `located_fd`, an
// O_PATH handle reached through `path`, stands for; -1 for anything else.
int open_located(int located_fd, const char* path) {
    struct stat located {};
    if (fstat(located_fd, &located) != 0 || !S_ISREG(located.st_mode) ||
        !opened_beneath_working_directory(located_fd, path)) {
        return -1;
    }
    char same_file[64];
    (void)std::snprintf(same_file, sizeof same_file, "/proc/self/fd/%d", located_fd); // fits
    int fd = open(same_file, input_flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, input_flags); // without /proc: the name again, checked below
    }
    return keep_if_same(fd, located);
}

// Opens `path` for reading only once the file it leads to is known to be a regular file inside
// the working directory. An O_PATH handle reaches the file without opening it, so a FIFO or
// device elsewhere is never opened: opening a FIFO for reading would release a writer blocked
// on it. Where the file lies is read through that handle, which is then opened for reading.
int open_judged(const char* path) {
    const int located_fd = open(path, O_PATH | O_CLOEXEC);
    if (located_fd < 0) {
        return -1;
    }
    const int fd = open_located(located_fd, path);
    (void)close(located_fd); // it only led to the file
    return fd;
}
#else
// Opens `path` for reading only once the file it leads to, found by its real path, is known to
// be a regular file inside the working directory, and checks that the name still led there.
int open_judged(const char* path) {
    struct stat located {};
    if (stat(path, &located) != 0 || !S_ISREG(located.st_mode) ||
        !lies_beneath_working_directory(path)) {
        return -1;
    }
    return keep_if_same(open(path, input_flags), located);
}
#endif

// Opens `path` read-only without leaving the working directory: a symbolic link at any level
// that leads outside it makes the open fail as if nothing were there, so that a link in a mod
// folder cannot carry a file from elsewhere into a patch. Links that stay inside are followed.
int open_beneath(const char* path) {
#if defined(SYS_openat2)
    static bool kernel_lacks_openat2 = false;
    if (!kernel_lacks_openat2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(input_flags);
        how.resolve = RESOLVE_BENEATH;
        const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        // EXDEV: a link on the way is absolute, or climbs out and may come back in. Where the
        // file really lies decides then, below, as it does without openat2.
        if (fd >= 0 || (errno != ENOSYS && errno != EXDEV)) {
            return static_cast<int>(fd);
        }
        kernel_lacks_openat2 = errno == ENOSYS; // older than Linux 5.6, or filtered
    }
#endif
    return open_judged(path);
}

// Opens a regular file read-only, only below the working directory when `is_row`, or
// returns -1.
int open_regular(const char* path, bool is_row) {
    const int fd = is_row ? open_beneath(path) : open(path, input_flags);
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

// One row's search ignoring letter case.
struct case_search {
    std::string resolved; // the host path reached so far ("" = the working directory)
    // Folders searched for this row, each with the index of the row's component looked up in
    // it. What a search finds depends only on the folder and the components left, so one that
    // failed fails again, however the folder was reached. Only folders below a level with two
    // or more candidates are kept: a folder can be reached twice only through two candidates
    // of one level above it, and while every level has one, nothing needs keeping.
    std::set<std::tuple<dev_t, ino_t, size_t>> searched;
};

// Opens the first regular file that `rest` (a '/'-separated path, the row's components from
// index `depth` on) names below search->resolved, ignoring letter case. At each level the exact
// spelling is tried first, then the other names equal to it ignoring case, in byte order; a
// candidate that leads to no regular file that opens (a folder where a file must be, a file where
// a folder must be, a dangling link) gives way to the next.
//
// Links inside the folder let a crafted folder offer many paths to one folder at every level
// (`a -> .` and `A -> .` give 2^n for n levels). No folder is searched twice at one depth, so a
// row costs at most one pass over each folder's matching names per component of the row: linear
// in the folder's size times the row's length. Each folder entered costs a stat of the path so
// far, which is shorter than PATH_MAX and passes at most 40 links (more fail with ELOOP); in the
// bench's crafted folder a row of 40 levels takes about 0.1 ms of CPU. `is_branched` says
// whether a level above had two or more candidates.
int open_ignoring_case(case_search* search, std::string_view rest, size_t depth, bool is_branched) {
    folder_identity identity{};
    if (!identify_folder(search->resolved, &identity) ||
        (is_branched && !search->searched.emplace(identity.first, identity.second, depth).second)) {
        return -1;
    }
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    const listing& names = list_directory(search->resolved, identity);
    auto first = std::lower_bound(
        names.begin(), names.end(), component,
        [](const auto& entry, std::string_view key) { return folded_less(entry.first, key); });
    auto last = first;
    while (last != names.end() && folded_equal(last->first, component)) {
        ++last;
    }
    const bool is_branched_below = is_branched || last - first > 1;
    std::string& resolved = search->resolved;
    const size_t base_length = resolved.size();
    // Two passes over the candidates: the exact spelling, then every other one.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = first; it != last; ++it) {
            if ((it->second == component) != (pass == 0)) {
                continue;
            }
            resolved.resize(base_length);
            if (base_length != 0) {
                resolved += '/';
            }
            resolved += it->second;
            const int fd = slash == std::string_view::npos
                               ? open_regular(resolved.c_str(), true)
                               : open_ignoring_case(search, rest.substr(slash + 1), depth + 1,
                                                    is_branched_below);
            if (fd >= 0) {
                return fd;
            }
        }
    }
    resolved.resize(base_length);
    return -1;
}

// Takes an output that was just opened for this run alone: refuses anything but a regular
// file, locks it against other runs before a byte of it changes, and checks that the name
// still leads to it (a run that held it may have removed it meanwhile). Returns output_alone
// when the file is this run's to empty, output_shared when other hard links share it, else -1.
constexpr int output_alone = 0;
constexpr int output_shared = 1;

int hold_output(int fd, const char* name) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return -1; // another run holds it
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || lstat(name, &named) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        return -1;
    }
    return opened.st_nlink > 1 ? output_shared : output_alone;
}

// Interrupt clean-up: the outputs and the temp file to remove. The main thread alone sets and
// clears them (workers block every signal and never touch them); the handler, which runs on
// the main thread, only reads them. Lock-free atomics, so that the handler never sees half a
// pointer and the compiler keeps each store where the code puts it. A temp file is removed
// only while its is_named says that its name is complete.
std::atomic<output_file*> guarded_outputs[2] = {nullptr, nullptr};
std::atomic<temp_file*> guarded_temp = nullptr;
static_assert(std::atomic<output_file*>::is_always_lock_free &&
                  std::atomic<temp_file*>::is_always_lock_free,
              "a signal handler may only read lock-free atomics");
bool handlers_installed = false; // the main thread's alone; the handler does not read it

extern "C" void on_interrupt(int signal_number) {
    for (const std::atomic<output_file*>& guarded : guarded_outputs) {
        const output_file* output = guarded.load();
        if (output != nullptr) {
            (void)unlink(output->name); // nothing more can be done about a failure here
        }
    }
    temp_file* const temp = guarded_temp.load();
    if (temp != nullptr && temp->is_named != 0) {
        (void)unlinkat(temp->folder_fd, temp->name, 0);
    }
    // End as the signal would have ended the process, so the shell sees the usual status.
    (void)std::signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

// Guards an output from the moment before its file is made or changed: an interrupt then
// removes it. Two outputs at most; the first free place takes it.
void install_handlers();
void arm_guard(output_file* output) {
    install_handlers();
    for (std::atomic<output_file*>& guarded : guarded_outputs) {
        output_file* none = nullptr;
        if (guarded.compare_exchange_strong(none, output)) {
            return;
        }
    }
}

// Stops guarding an output: it is gone, or was never changed.
void disarm_guard(const output_file* output) {
    for (std::atomic<output_file*>& guarded : guarded_outputs) {
        if (guarded.load() == output) {
            guarded.store(nullptr);
        }
    }
}

} // namespace

void prepare_process() {
    // A standard descriptor that the caller closed would be handed to the first output the run
    // creates, and the transcript would then be written into that output. The null device
    // takes each missing one first; open returns the lowest free number, which is that one.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            (void)open("/dev/null", O_RDWR); // without a null device nothing better can be done
        }
    }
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

int open_row(const char* row, std::string* found_at) {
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
    int fd = open_regular(path, true);
    // The search and found_at use the standard library's containers, which tell a refused
    // allocation by throwing std::bad_alloc: it ends here, as a status. A listing is cached only
    // once it is complete, so none read in part outlives the refusal.
    try {
        if (fd < 0) {
            case_search search;
            fd = open_ignoring_case(&search, std::string_view(path, row_length), 0, false);
            if (fd >= 0 && found_at != nullptr) {
                *found_at = search.resolved;
            }
        } else if (found_at != nullptr) {
            *found_at = path;
        }
    } catch (const std::bad_alloc&) {
        if (fd >= 0) {
            (void)close(fd); // nothing was read through it
        }
        fd = open_refused_memory;
    }
    return fd;
}

int open_input(const char* name) {
    return open_regular(name, false);
}

int path_kind(const char* name) {
    struct stat info {};
    if (stat(name, &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? path_absent : path_other;
    }
    return S_ISDIR(info.st_mode) ? path_folder : path_other;
}

int identify_fd(int fd, file_identity* id) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int identify_path(const char* name, file_identity* id) {
    struct stat info {};
    if (stat(name, &info) != 0) {
        return -1;
    }
    *id = identity_of(info);
    return 0;
}

int list_folder_files(std::vector<folder_entry>* entries) {
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them (list_below() closes a folder it holds first).
    bool is_complete = false;
    try {
        is_complete = list_below("", entries);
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

bool lies_in_working_directory(const char* name, std::string* relative) {
    return lies_beneath_working_directory(name, relative);
}

void forget_listings() {
    delete listings;
    listings = nullptr;
    knows_working_identity = false;
}

int create_output(output_file* output) {
    const char* name = output->name;
    int fd = open(name, existing_output_flags);
    int held = -1;
    if (fd < 0 && errno == ENOENT) {
        // Guarded before the file is made, so that an interrupt right after leaves no file.
        arm_guard(output);
        fd = open(name, new_output_flags, output_mode);
        held = fd < 0 ? -1 : hold_output(fd, name);
    } else if (fd >= 0) {
        held = hold_output(fd, name);
        if (held != -1) {
            // Held by this run alone from here, and guarded before a byte of it changes: an
            // interrupt while a large old file is emptied removes it, never leaves it cut short.
            arm_guard(output);
        }
    }
    if (held == output_shared) {
        // Emptying it would empty its other names too: the name gets a new file instead, and
        // the old one, still locked, is let go only once the new one is held.
        const int shared_fd = fd;
        fd = unlink(name) == 0 ? open(name, new_output_flags, output_mode) : -1;
        held = fd < 0 ? -1 : hold_output(fd, name);
        (void)close(shared_fd); // nothing was written through it
    }
    if (held != output_alone || ftruncate(fd, 0) != 0) {
        if (fd >= 0) {
            (void)close(fd); // nothing was written through it
        }
        disarm_guard(output);
        return -1;
    }
    output->fd = fd;
    return 0;
}

int check_output(const char* name) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for one.
    const int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? 0 : -1;
    }
    struct stat info {};
    const bool is_file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    (void)close(fd); // nothing was written through it
    return is_file ? 0 : -1;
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

int64_t read_at(int fd, void* buffer, uint64_t size, uint64_t offset) {
    uint64_t total = 0;
    while (total < size) {
        const auto chunk = static_cast<size_t>(std::min(size - total, max_io_chunk));
        const ssize_t got = pread(fd, static_cast<char*>(buffer) + total, chunk,
                                  static_cast<off_t>(offset + total));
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

uint64_t random_key() {
    uint64_t key = 0;
    if (getentropy(&key, sizeof key) != 0) {
        key = (static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u) ^
              static_cast<uint64_t>(getpid());
    }
    return key;
}

int count_processors() {
#if defined(CPU_COUNT)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

int count_handle_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > INT_MAX) {
        return INT_MAX;
    }
    return limit.rlim_cur > 0 ? static_cast<int>(limit.rlim_cur) : 1;
}

int close_fd(int fd) {
    return close(fd);
}

int remove_output(output_file* output) {
    // The name goes while the lock is still held, so that no other run can take the name
    // between the two steps and lose its file; it is no longer guarded once it is gone.
    const int removed = unlink(output->name);
    const bool is_gone = removed == 0 || errno == ENOENT;
    disarm_guard(output);
    (void)close_output(output); // the file is gone or stays behind; the status says which
    return is_gone ? 0 : -1;
}

int close_output(output_file* output) {
    const int status = output->fd < 0 ? 0 : close(output->fd);
    output->fd = -1;
    return status;
}

namespace {

// The signals whose default action ends the process and that can be caught: each one, when it
// ends a run, must first remove the outputs being built. SIGXFSZ is missing because
// prepare_process() ignores it.
constexpr int terminating_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// Installs on_interrupt for a signal that still has its default action. A signal the process
// was started with ignored stays ignored (nohup must keep working), and one that somebody else
// handles, such as a sanitizer's handler for faults, keeps that handler.
void catch_if_default(int signal_number, const struct sigaction& action) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
        (void)sigaction(signal_number, &action, nullptr); // without it only clean-up is lost
    }
}

// Installs the one interrupt handler that patchmaker's outputs and patchinfo's temp files share.
void install_handlers() {
    if (handlers_installed) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    (void)sigemptyset(&action.sa_mask);
    for (int signal_number : terminating_signals) {
        catch_if_default(signal_number, action);
    }
#if defined(SIGRTMIN)
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        catch_if_default(signal_number, action);
    }
#endif
    handlers_installed = true;
}

// Writes a fresh temp name into temp->name: the process id, which no other running process
// has, and 64 random bits, which no leftover of an earlier one is likely to share. Only a
// name that is complete may be seen by the handler, so is_named goes to 0 first and is set by
// the caller once the name is written.
void choose_temp_name(temp_file* temp) {
    temp->is_named = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    static uint64_t counter = 0;
    uint64_t random = 0;
    if (getentropy(&random, sizeof random) != 0) {
        // Without the kernel's randomness, names still differ from try to try.
        random = (++counter * 0x9E3779B97F4A7C15u) ^ static_cast<uint64_t>(std::time(nullptr));
    }
    (void)std::snprintf(temp->name, sizeof temp->name, ".patchinfo-%ld-%016llx.tmp",
                        static_cast<long>(getpid()),
                        static_cast<unsigned long long>(random)); // at most 43 bytes
}

// Marks temp->name complete for the handler. It is set before the name is created: the name is
// fresh, so a file that has it can only be this process's, and a signal right after the
// creation finds it to remove.
void mark_named(temp_file* temp) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temp->is_named = 1;
}

// Creates the temp file under a fresh name, trying again while the name is taken.
int create_named_temp(temp_file* temp) {
    for (int attempt = 0; attempt < max_temp_name_attempts; ++attempt) {
        choose_temp_name(temp);
        mark_named(temp);
        const int fd = openat(temp->folder_fd, temp->name, temp_flags, output_mode);
        if (fd >= 0) {
            temp->fd = fd;
            return 0;
        }
        temp->is_named = 0;
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

#if defined(O_TMPFILE)
// Whether an O_TMPFILE file can get a name: linkat needs its /proc/self/fd path, since linking
// the handle itself (AT_EMPTY_PATH) takes a privilege that a user lacks.
bool can_name_unnamed_files() {
    static const bool has_proc = access("/proc/self/fd", F_OK) == 0;
    return has_proc;
}

// Gives an O_TMPFILE file a fresh name in its folder. linkat never replaces a name, so the file
// cannot be linked straight over an existing target: it takes a fresh name here, and
// rename_temp() then moves it over the target in one step, as a named temp file is.
int link_unnamed_temp(temp_file* temp) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", temp->fd); // always fits
    for (int attempt = 0; attempt < max_temp_name_attempts; ++attempt) {
        choose_temp_name(temp);
        mark_named(temp);
        if (linkat(AT_FDCWD, path, temp->folder_fd, temp->name, AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        temp->is_named = 0;
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}
#endif

// Gives the temp file the name `name` unless something has that name: in one step where the
// kernel and the file system know RENAME_NOREPLACE, else by a hard link, which cannot replace
// a name either, and the removal of the temp name.
int rename_without_replacing(temp_file* temp, const char* name) {
#if defined(RENAME_NOREPLACE)
    errno = EINVAL;
    if (!temp_seam.refuse_rename_noreplace &&
        renameat2(temp->folder_fd, temp->name, temp->folder_fd, name, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
#endif
    if (linkat(temp->folder_fd, temp->name, temp->folder_fd, name, 0) != 0) {
        return -1;
    }
    // The file has its final name; a temp name that stays leaves only a stray temp file.
    (void)unlinkat(temp->folder_fd, temp->name, 0);
    return 0;
}

} // namespace

temp_faults temp_seam = {false, false};

void release_outputs() {
    guarded_outputs[0] = nullptr;
    guarded_outputs[1] = nullptr;
}

int open_folder(const char* name) {
    return open(name, folder_flags);
}

int open_folder_at(int folder_fd, const char* name) {
    return openat(folder_fd, name, folder_at_flags);
}

int kind_at(int folder_fd, const char* name) {
    struct stat info {};
    if (fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? at_absent : -1;
    }
    const mode_t type = info.st_mode & S_IFMT;
    return type == S_IFREG                      ? at_file
           : type == S_IFDIR                    ? at_folder
           : type == S_IFLNK                    ? at_link
           : type == S_IFIFO                    ? at_fifo
           : type == S_IFCHR || type == S_IFBLK ? at_device
           : type == S_IFSOCK                   ? at_socket
                                                : at_other;
}

int make_folder_at(int folder_fd, const char* name) {
    return mkdirat(folder_fd, name, folder_mode);
}

int remove_folder_at(int folder_fd, const char* name) {
    return unlinkat(folder_fd, name, AT_REMOVEDIR);
}

int create_temp_at(int folder_fd, temp_file* temp) {
    temp->folder_fd = folder_fd;
    temp->fd = -1;
    temp->name[0] = '\0';
    temp->is_named = 0;
    install_handlers();
    guarded_temp = temp;
#if defined(O_TMPFILE)
    // A file without a name needs no clean-up if the process dies, even of SIGKILL. Some file
    // systems refuse O_TMPFILE (EOPNOTSUPP, or EISDIR from kernels that predate it): those get
    // a named temp file instead.
    if (can_name_unnamed_files() && !temp_seam.refuse_unnamed) {
        temp->fd = openat(folder_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, output_mode);
        if (temp->fd >= 0) {
            return 0;
        }
    }
#endif
    if (create_named_temp(temp) != 0) {
        const int error = errno;
        guarded_temp = nullptr;
        errno = error;
        return -1;
    }
    return 0;
}

int close_temp(temp_file* temp) {
    int status = 0;
#if defined(O_TMPFILE)
    if (temp->is_named == 0) {
        status = link_unnamed_temp(temp);
    }
#endif
    const int closed = close(temp->fd);
    const int error = errno;
    temp->fd = -1;
    if (status != 0 || closed != 0) {
        discard_temp(temp);
        errno = error;
        return -1;
    }
    return 0;
}

int rename_temp(temp_file* temp, const char* name, bool may_replace) {
    const int status = may_replace ? renameat(temp->folder_fd, temp->name, temp->folder_fd, name)
                                   : rename_without_replacing(temp, name);
    if (status != 0) {
        const int error = errno;
        discard_temp(temp);
        errno = error;
        return -1;
    }
    temp->is_named = 0;
    guarded_temp = nullptr;
    return 0;
}

void discard_temp(temp_file* temp) {
    if (temp->fd >= 0) {
        (void)close(temp->fd); // the file is removed next; what it held no longer matters
        temp->fd = -1;
    }
    if (temp->is_named != 0) {
        (void)unlinkat(temp->folder_fd, temp->name, 0); // a failure leaves only a stray temp
        temp->is_named = 0;
    }
    if (guarded_temp == temp) {
        guarded_temp = nullptr;
    }
}

int64_t copy_range(int from, uint64_t offset, int to, uint64_t size) {
    uint64_t done = 0;
#if defined(__linux__)
    while (done < size) {
        auto at = static_cast<off_t>(offset + done);
        const auto chunk = static_cast<size_t>(std::min(size - done, max_io_chunk));
        const ssize_t put = copy_file_range(from, &at, to, nullptr, chunk, 0);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && done == 0 &&
            (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
            break; // the kernel or the file systems cannot: through a buffer
        }
        if (put < 0) {
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (put == 0) {
            return static_cast<int64_t>(done); // `from` ended
        }
        done += static_cast<uint64_t>(put);
    }
    if (done == size) {
        return static_cast<int64_t>(done);
    }
#endif
    return copy_through_buffer(from, offset, to, size, done);
}
