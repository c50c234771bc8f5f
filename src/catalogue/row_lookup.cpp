#include "row_lookup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fold.h"
#include "platform.h"

namespace {

// One directory's names, sorted by (folded name, name): all spellings of one name ignoring
// case stand together, in byte order.
using listing = std::vector<std::pair<std::string, std::string>>;

// The identity of the folder at `directory` ("" = the working directory), `depth` components
// below the working directory, following links; false when no folder stands there or it cannot
// be reached. Looked at on disk only when it is not the folder identified last at that depth.
bool identify_directory(row_lookup* lookup, const std::string& directory, size_t depth,
                        identity_key* key) {
    if (directory.empty() && lookup->knows_working_identity) {
        *key = key_of(lookup->working_identity);
        return true;
    }
    auto& recent = lookup->recent_folders;
    if (depth > 0 && depth <= recent.size() && recent[depth - 1].first == directory) {
        *key = recent[depth - 1].second;
        return true;
    }
    file_identity identity{};
    if (identify_folder(directory.empty() ? "." : directory.c_str(), &identity) != 0) {
        return false;
    }
    *key = key_of(identity);
    if (directory.empty()) {
        lookup->working_identity = identity;
        lookup->knows_working_identity = true;
    } else {
        if (recent.size() < depth) {
            recent.resize(depth);
        }
        std::pair<std::string, identity_key> known(directory, *key);
        recent[depth - 1] = std::move(known); // whole or not at all, should the copy be refused
    }
    return true;
}

// The listing of the folder `key`, reached at `directory`: read now when it was not read
// before. A folder whose names cannot be read lists nothing. nullptr when memory was refused
// while the names were read; nothing is kept then.
const listing* list_directory(row_lookup* lookup, const std::string& directory,
                              const identity_key& key) {
    std::map<identity_key, listing>& listings = lookup->listings;
    auto found = listings.find(key);
    if (found != listings.end()) {
        return &found->second;
    }
    std::vector<listed_name> read;
    int error = 0;
    if (read_folder(directory.empty() ? "." : directory.c_str(), &read, &error) ==
        folder_refused_memory) {
        return nullptr;
    }
    listing names;
    names.reserve(read.size());
    for (listed_name& name : read) {
        names.emplace_back(fold_ascii(name.name), std::move(name.name));
    }
    std::sort(names.begin(), names.end());
    return &listings.emplace(key, std::move(names)).first->second;
}

// Orders an already folded name against `name` folded on the fly, in byte order as the
// listing's sort does, so that a lookup allocates nothing.
bool folded_less(const std::string& folded, std::string_view name) {
    const size_t common = std::min(folded.size(), name.size());
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(folded[i]);
        const auto b = static_cast<unsigned char>(fold_ascii(name[i]));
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
        if (folded[i] != fold_ascii(name[i])) {
            return false;
        }
    }
    return true;
}

// One row's search ignoring letter case.
struct case_search {
    row_lookup* lookup;   // the listings it reads, kept for the rows after it
    file_stamp* stamp;    // where the found file's stamp goes; nullptr = nowhere
    std::string resolved; // the host path reached so far ("" = the working directory)
    // Folders searched for this row, each with the index of the row's component looked up in
    // it. What a search finds depends only on the folder and the components left, so one that
    // failed fails again, however the folder was reached. Only folders below a level with two
    // or more candidates are kept: a folder can be reached twice only through two candidates
    // of one level above it, and while every level has one, nothing needs keeping.
    std::set<std::pair<identity_key, size_t>> searched;
};

// Opens the first regular file that `rest` (a path with host separators, the row's components
// from index `depth` on) names below search->resolved, ignoring letter case. At each level the
// exact spelling is tried first, then the other names equal to it ignoring case, in byte order;
// a candidate that leads to no regular file that opens (a folder where a file must be, a file
// where a folder must be, a dangling link) gives way to the next. Returns the handle, -1, or
// open_refused_memory when a listing could not be read for want of memory.
//
// Links inside the folder let a crafted folder offer many paths to one folder at every level
// (`a -> .` and `A -> .` give 2^n for n levels). No folder is searched twice at one depth, so a
// row costs at most one pass over each folder's matching names per component of the row: linear
// in the folder's size times the row's length. Each folder entered costs a stat of the path so
// far, which is shorter than PATH_MAX and passes at most 40 links (more fail with ELOOP); the
// bench's crafted folder times such rows. `is_branched` says
// whether a level above had two or more candidates.
int open_ignoring_case(case_search* search, std::string_view rest, size_t depth, bool is_branched) {
    identity_key key{};
    if (!identify_directory(search->lookup, search->resolved, depth, &key) ||
        (is_branched && !search->searched.emplace(key, depth).second)) {
        return -1;
    }
    const size_t slash = rest.find(host_separator);
    const std::string_view component = rest.substr(0, slash);
    const listing* names = list_directory(search->lookup, search->resolved, key);
    if (names == nullptr) {
        return open_refused_memory;
    }
    auto first = std::lower_bound(
        names->begin(), names->end(), component,
        [](const auto& entry, std::string_view name) { return folded_less(entry.first, name); });
    auto last = first;
    while (last != names->end() && folded_equal(last->first, component)) {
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
                resolved += host_separator;
            }
            resolved += it->second;
            const int fd = slash == std::string_view::npos
                               ? open_beneath(resolved.c_str(), nullptr, search->stamp)
                               : open_ignoring_case(search, rest.substr(slash + 1), depth + 1,
                                                    is_branched_below);
            if (fd >= 0 || fd == open_refused_memory) {
                return fd;
            }
        }
    }
    resolved.resize(base_length);
    return -1;
}

// open_row() where the host matches names by their exact bytes.
int open_matching_case(row_lookup* lookup, const char* row, std::string* found_at,
                       file_stamp* stamp) {
    // Most rows are absent: the exact spelling is tried from a stack buffer, so that a miss
    // costs one failed open and no allocation.
    char path[host_path_limit];
    const size_t row_length = std::strlen(row);
    if (row_length >= sizeof path) {
        return -1; // the host opens no name this long, whatever its spelling
    }
    for (size_t i = 0; i <= row_length; ++i) {
        path[i] = row[i] == '\\' ? host_separator : row[i];
    }
    int fd = open_beneath(path, nullptr, stamp);
    // The search and found_at use the standard library's containers, which tell a refused
    // allocation by throwing std::bad_alloc: it ends here, as a status. A listing is cached only
    // once it is complete, so none read in part outlives the refusal.
    try {
        if (fd < 0) {
            case_search search;
            search.lookup = lookup;
            search.stamp = stamp;
            fd = open_ignoring_case(&search, std::string_view(path, row_length), 0, false);
            if (fd >= 0 && found_at != nullptr) {
                *found_at = search.resolved;
            }
        } else if (found_at != nullptr) {
            *found_at = path;
        }
    } catch (const std::bad_alloc&) {
        if (fd >= 0) {
            (void)close_fd(fd); // nothing was read through it
        }
        fd = open_refused_memory;
    }
    return fd;
}

} // namespace

int open_row(row_lookup* lookup, const char* row, std::string* found_at, file_stamp* stamp) {
    if constexpr (host_ignores_letter_case) {
        // The row goes to the system as it is: it takes '\' as its separator and ignores
        // letter case, so no mapping and no search is needed.
        (void)lookup; // nothing to keep
        return open_beneath(row, found_at, stamp);
    } else {
        return open_matching_case(lookup, row, found_at, stamp);
    }
}

void tell_lookup_refused(const char* row) {
    print_error("patchmaker: out of memory while looking for \"%s\"\n", row);
}
