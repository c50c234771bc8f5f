// The host services that read the same on every host, compiled into every build beside the
// host's own file.

#include "file_io.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache_folder.h"
#include "folder_names.h"
#include "folder_scan.h"
#include "folder_walk.h"
#include "folder_watch.h"
#include "host_common.h"
#include "interrupt_state.h"
#include "outputs.h"

held_transcript transcript = {{}, {0}, {0}, false, false, false, false};

namespace {

// Appends the text of `format` to what waits, writing out first what waits when the text
// does not fit beside it. Text longer than the whole buffer is written at once by itself.
void hold_text(const char* format, va_list args) {
    va_list second; // a va_list is used up by one vsnprintf: one copy for each later use
    va_list third;
    va_copy(second, args);
    va_copy(third, args);
    uint32_t size = transcript.size.load();
    int length = std::vsnprintf(transcript.bytes + size, held_capacity - size, format, args);
    if (length >= 0 && static_cast<uint32_t>(length) >= held_capacity - size && size > 0) {
        write_held();
        size = 0;
        length = std::vsnprintf(transcript.bytes, held_capacity, format, second);
    }
    if (length >= 0 && static_cast<uint32_t>(length) < held_capacity - size) {
        transcript.size.store(size + static_cast<uint32_t>(length)); // in place: now counted
    } else if (length > 0) {
        // Longer than the buffer (nothing printed is): written by itself, or lost with the
        // memory for it, as a write that fails is.
        char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (text != nullptr) {
            (void)std::vsnprintf(text, static_cast<size_t>(length) + 1, format, third);
            (void)write_fd(1, text, static_cast<uint64_t>(length)); // ignored, as for any line
            std::free(text);
        }
    }
    va_end(third);
    va_end(second);
}

} // namespace

void hold_transcript() {
    start_holding();
}

void gather_line() {
    transcript.is_gathering = transcript.may_hold;
}

void end_line() {
    transcript.is_gathering = false;
    if (transcript.is_terminal) {
        write_held();
    }
}

void flush_transcript() {
    if (transcript.may_hold) {
        write_held();
    }
}

int remove_file(const char* name) {
    return std::remove(name);
}

namespace {

// What quiet_transcript() keeps; the main thread's alone, as the transcript is.
struct quiet_state {
    bool is_quiet;
    char line[512]; // the line being printed, cut at its size (a row is at most 255 bytes)
    size_t line_length;
    char last[512]; // the last finished line that held more than blanks
};
quiet_state quiet = {false, {}, 0, {}};

// Keeps `text` as print() would have shown it, line by line.
void keep_quietly(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '\n') {
            if (quiet.line_length + 1 < sizeof quiet.line) {
                quiet.line[quiet.line_length++] = *c;
            }
            continue;
        }
        quiet.line[quiet.line_length] = '\0';
        if (std::any_of(quiet.line, quiet.line + quiet.line_length,
                        [](char k) { return k != ' '; })) {
            std::copy(quiet.line, quiet.line + quiet.line_length + 1, quiet.last);
        }
        quiet.line_length = 0;
    }
}

} // namespace

void quiet_transcript(bool is_quiet) {
    quiet.is_quiet = is_quiet;
    quiet.line_length = 0;
    quiet.last[0] = '\0';
}

const char* last_transcript_line() {
    if (quiet.line_length > 0) {
        // A line not yet ended is the step that was under way ("Creating patch file ... ").
        keep_quietly("\n");
    }
    return quiet.last;
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (quiet.is_quiet) {
        char text[1024];
        (void)std::vsnprintf(text, sizeof text, format, args); // cut: only its end is kept
        keep_quietly(text);
    } else if (!transcript.may_hold) {
        (void)std::vprintf(format, args);
        (void)std::fflush(stdout); // a transcript line that cannot be shown cannot be reported
    } else {
        hold_text(format, args);
        if (!transcript.is_gathering) {
            write_held();
        }
    }
    va_end(args);
}

int print_line(const char* line) {
    flush_transcript();
    const bool is_written = std::fputs(line, stdout) >= 0;
    return std::fflush(stdout) == 0 && is_written ? 0 : -1;
}

void print_error(const char* format, ...) {
    flush_transcript();
    va_list args;
    va_start(args, format);
    (void)std::vfprintf(stderr, format, args);
    va_end(args);
    (void)std::fflush(stderr); // nothing is left to tell a message that cannot be shown
}

int64_t copy_through_buffer(int from, uint64_t offset, int to, uint64_t size, uint64_t done) {
    const uint64_t buffer_size = std::min<uint64_t>(size - done, uint64_t{1} << 20);
    void* buffer = buffer_size == 0 ? nullptr : std::malloc(buffer_size);
    if (buffer == nullptr) {
        return done > 0 || size == 0 ? static_cast<int64_t>(done) : -1;
    }
    while (done < size) {
        const int64_t got =
            read_at(from, buffer, std::min(size - done, buffer_size), offset + done);
        if (got <= 0) {
            break;
        }
        const int64_t put = write_fd(to, buffer, static_cast<uint64_t>(got));
        if (put > 0) {
            done += static_cast<uint64_t>(put);
        }
        if (put != got) {
            break;
        }
    }
    std::free(buffer);
    return static_cast<int64_t>(done);
}

bool lies_within(const std::string& path, const char* folder) {
    file_identity target{};
    if (identify_path(folder, &target) != 0) {
        return false;
    }
    // Windows takes "/" between folders too.
    const char separators[] = {'/', host_separator, '\0'};
    std::string at = path;
    while (!at.empty()) {
        file_identity id{};
        if (identify_path(at.c_str(), &id) == 0 && is_same_file(id, target)) {
            return true;
        }
        const size_t cut = at.find_last_of(separators);
        if (cut == std::string::npos) {
            break;
        }
        std::string up = at.substr(0, cut);
        if (up.empty() || up.back() == ':') {
            // A root, "/" or "C:\\": "C:" alone would be the drive's current folder.
            up = at.substr(0, cut + 1);
        }
        if (up == at) {
            break;
        }
        at = up;
    }
    return false;
}

uint64_t random_key() {
    uint64_t key = 0;
    if (random_bytes(&key, sizeof key) != 0) {
        key = (static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u) ^
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&key));
    }
    return key;
}

int list_folder_files(std::vector<folder_entry>* entries, bool is_names_only) {
    // The standard containers report a refused allocation by throwing; this is where the
    // listing meets them (read_folder() closes a folder it holds first).
    bool is_complete = false;
    try {
        is_complete = scan_below("", entries, is_names_only);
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

int list_files_below(const char* root, std::vector<std::string>* paths, std::string* problem) {
    // The same boundary as list_folder_files()'s.
    try {
        return walk_below(walk_root(root), "", paths, problem);
    } catch (const std::bad_alloc&) {
        paths->clear();
        *problem = std::string(root) + ": out of memory while listing it";
        return -1;
    }
}

bool scan_below(const std::string& folder, std::vector<folder_entry>* entries, bool is_names_only) {
    const std::string shown = folder.empty() ? "." : folder;
    std::vector<listed_name> names;
    int error = 0;
    const int status = read_folder(shown.c_str(), &names, &error);
    if (status == folder_refused_memory) {
        return false;
    }
    if (status != 0) {
        entries->push_back({shown, entry_closed_folder, 0, {}, reason_text(error)});
        return true;
    }
    bool is_read = true;
    for (size_t i = 0; i < names.size() && is_read; ++i) {
        const listed_name& name = names[i];
        const std::string path = folder.empty() ? name.name : folder + host_separator + name.name;
        if (is_names_only && name.kind == listing_file) {
            entries->push_back({path, entry_file, 0, {}, ""});
        } else if (is_names_only && name.kind == listing_folder) {
            is_read = scan_below(path, entries, is_names_only);
        } else {
            is_read = scan_name(path, name.kind, entries, is_names_only);
        }
    }
    return is_read;
}

int walk_below(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
               std::string* problem) {
    const std::string host_folder = folder.empty() ? root : root + '/' + folder;
    std::vector<listed_name> names;
    int error = 0;
    const int status = read_folder(host_folder.c_str(), &names, &error);
    if (status == folder_refused_memory) {
        *problem = host_folder + ": out of memory while listing it";
        return -1;
    }
    if (status != 0) {
        *problem = walk_problem(host_folder, error);
        return -1;
    }
    for (const listed_name& name : names) {
        const std::string path = folder.empty() ? name.name : folder + '/' + name.name;
        if (walk_name(root, path, name.kind, paths, problem) != 0) {
            return -1;
        }
    }
    return 0;
}

void list_folder(const std::string& folder, std::vector<folder_file>* files) {
    std::vector<listed_name> names;
    int error = 0;
    if (read_folder(folder.c_str(), &names, &error) != 0) {
        return;
    }
    for (const listed_name& name : names) {
        int64_t modified_ns = 0;
        if (file_modified(folder + host_separator + name.name, name.kind, &modified_ns)) {
            files->push_back({name.name, modified_ns});
        }
    }
}

// ---- The stat pass of folder watching, the same on every host ----

namespace {

// Stamps every file and folder below the host folder `folder`, shown as `shown` ("" for the
// tree's top). A folder that cannot be read is left out, as if empty: its files then show as
// removed, and come back when it can be read again. Returns false when memory was refused
// while a folder was open, which is closed first.
bool stamp_tree(const std::string& folder, const std::string& shown,
                std::map<std::string, watched_stamp>* stamps) {
    std::vector<listed_name> names;
    int error = 0;
    const int status = read_folder(folder.empty() ? "." : folder.c_str(), &names, &error);
    if (status == folder_refused_memory) {
        return false;
    }
    bool is_read = true;
    for (size_t i = 0; i < names.size() && is_read; ++i) {
        const std::string path =
            folder.empty() ? names[i].name : folder + host_separator + names[i].name;
        const std::string below = shown.empty() ? names[i].name : shown + "/" + names[i].name;
        watched_stamp stamp{};
        if (!stamp_watched(path, &stamp)) {
            continue; // gone since the listing: absent from this pass
        }
        (*stamps)[below] = stamp;
        if (stamp.is_folder) {
            is_read = stamp_tree(path, below, stamps);
        }
    }
    return is_read;
}

bool is_same_watched(const watched_stamp& a, const watched_stamp& b) {
    return a.size == b.size && a.modified_ns == b.modified_ns && a.file == b.file &&
           a.is_folder == b.is_folder;
}

} // namespace

void take_stat_pass(folder_watch* watch, std::vector<std::string>* changed) {
    std::map<std::string, watched_stamp> stamps;
    bool is_read = true;
    for (size_t i = 0; i < watch->trees.size() && is_read; ++i) {
        // The working folder's tree ("") is listed as ".", its paths reported relative.
        const std::string& tree = watch->trees[i];
        is_read = stamp_tree(tree, tree, &stamps);
    }
    watched_stamp file_stamp{};
    if (!watch->file.empty() && stamp_watched(watch->file, &file_stamp)) {
        stamps[watch->file] = file_stamp;
    }
    if (!is_read) {
        // A pass in part would show the folders it missed as emptied: the next one tells.
        watch->next_pass_ms = monotonic_ms() + stat_pass_interval_ms;
        return;
    }
    const bool is_first = watch->stamps.empty() && watch->next_pass_ms == 0;
    if (!is_first) {
        // Both maps are sorted by path: one merge finds what came, went and changed.
        auto was = watch->stamps.begin();
        auto now = stamps.begin();
        while (was != watch->stamps.end() || now != stamps.end()) {
            if (now == stamps.end() || (was != watch->stamps.end() && was->first < now->first)) {
                changed->push_back((was++)->first);
            } else if (was == watch->stamps.end() || now->first < was->first) {
                changed->push_back((now++)->first);
            } else {
                if (!is_same_watched(was->second, now->second)) {
                    changed->push_back(now->first);
                }
                ++was;
                ++now;
            }
        }
    }
    watch->stamps = std::move(stamps);
    watch->next_pass_ms = monotonic_ms() + stat_pass_interval_ms;
}

int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void start_temp(int folder_fd, temp_file* temp) {
    temp->folder_fd = folder_fd;
    temp->fd = -1;
    temp->name[0] = '\0';
    temp->is_named = 0;
    install_interrupt_handler();
}

bool is_fresh_output_name(const char* name) {
    const size_t length = std::strlen(name);
    const size_t prefix_length = std::strlen(fresh_prefix);
    const size_t suffix_length = std::strlen(fresh_suffix);
    return length > prefix_length + suffix_length &&
           std::strncmp(name, fresh_prefix, prefix_length) == 0 &&
           std::strcmp(name + length - suffix_length, fresh_suffix) == 0;
}

void reset_watch(folder_watch* watch, const std::vector<std::string>& trees,
                 const std::string& file) {
    watch->trees = trees;
    watch->file = file;
    watch->is_native = false;
    watch->notify_fd = -1;
    watch->host = nullptr;
    watch->folders.clear();
    watch->stamps.clear();
    watch->next_pass_ms = 0;
}

int wait_for_stat_pass(folder_watch* watch, int timeout_ms, std::vector<std::string>* changed) {
    const int64_t until = watch->next_pass_ms - monotonic_ms();
    if (timeout_ms >= 0 && timeout_ms < until) {
        pause_ms(timeout_ms);
        return 0;
    }
    pause_ms(static_cast<int>(until > 0 ? until : 0));
    take_stat_pass(watch, changed);
    return 0;
}
