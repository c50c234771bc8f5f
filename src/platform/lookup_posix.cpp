// The row lookup that ignores letter case, on POSIX hosts.

#include "lookup.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_posix.h"

namespace {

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

// What the lookup keeps between rows until forget_listings(); the main thread's alone.
struct lookup_state {
    std::map<folder_identity, listing>* listings; // directory listings by folder identity, read
                                                  // at most once each; nullptr = none read yet
    folder_identity working_identity; // read once too, since "." names one folder until a
    bool knows_working_identity;      // chdir; false = not read yet
};
lookup_state lookup = {nullptr, {}, false};

// The identity of the folder at `directory` ("" = the working directory), following links; false
// when no folder stands there or it cannot be reached.
bool identify_folder(const std::string& directory, folder_identity* identity) {
    if (directory.empty() && lookup.knows_working_identity) {
        *identity = lookup.working_identity;
        return true;
    }
    struct stat info {};
    if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    *identity = {info.st_dev, info.st_ino};
    if (directory.empty()) {
        lookup.working_identity = *identity;
        lookup.knows_working_identity = true;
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
    if (lookup.listings == nullptr) {
        lookup.listings = new std::map<folder_identity, listing>;
    }
    auto found = lookup.listings->find(identity);
    if (found != lookup.listings->end()) {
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
    return lookup.listings->emplace(identity, std::move(names)).first->second;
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
                               ? open_regular_beneath(resolved.c_str())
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

} // namespace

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
    int fd = open_regular_beneath(path);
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

void forget_listings() {
    delete lookup.listings;
    lookup.listings = nullptr;
    lookup.knows_working_identity = false;
}
