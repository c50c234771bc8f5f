#include "folder_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nearest_row.h"
#include "path_name.h"
#include "platform.h"

namespace {

// Suggestions shown for one file left out.
constexpr size_t max_suggestions = 3;

// A row that a run would pack.
struct found_row {
    uint32_t row;     // its index in the list
    uint64_t size;    // the file's size when probed
    std::string path; // where it was found, relative to the working folder
};

// Whether a host path spells a row exactly, separators aside.
bool spells_row(const std::string& path, const char* row) {
    size_t i = 0;
    for (; i < path.size() && row[i] != '\0'; ++i) {
        const bool both_separators = (path[i] == '/' || path[i] == '\\') && row[i] == '\\';
        if (path[i] != row[i] && !both_separators) {
            return false;
        }
    }
    return i == path.size() && row[i] == '\0';
}

// The row form of a host path: backslashes between its components.
std::string as_row(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

const char* files(size_t count) {
    return count == 1 ? "file" : "files";
}

// Probes the rows as a run does, in list order, and prints those found.
std::vector<found_row> show_packed(const path_list* list) {
    std::vector<found_row> found;
    print("Files a run would pack:\n");
    for (uint32_t i = 0; i < list->row_count; ++i) {
        std::string path;
        const int fd = open_row(list->rows[i], &path);
        if (fd < 0) {
            continue;
        }
        const int64_t size = seek_fd(fd, 0, seek_from_end);
        (void)close_fd(fd); // only measured
        found.push_back({i, static_cast<uint64_t>(size < 0 ? 0 : size), path});
        print("  %s (%llu bytes)", list->rows[i],
              static_cast<unsigned long long>(found.back().size));
        if (!spells_row(path, list->rows[i])) {
            print(", found at %s", printable_name(path).c_str());
        }
        print("\n");
    }
    forget_listings();
    if (found.empty()) {
        print("  none\n");
    }
    return found;
}

// Why a regular file that no row reaches is left out, or "" when nothing more can be said.
std::string why_left_out(row_index* index, const path_list* list,
                         const std::unordered_map<uint32_t, const found_row*>& found_by_row,
                         const std::string& path) {
    const std::string row_form = as_row(path);
    const std::vector<uint32_t> rows = likely_rows(index, row_form, max_suggestions);
    if (!rows.empty() && same_name_ignoring_case(list->rows[rows[0]], row_form)) {
        const char* row = list->rows[rows[0]];
        const auto found = found_by_row.find(rows[0]);
        if (found == found_by_row.end()) {
            return std::string("the row \"") + row + "\" names it, but it cannot be read";
        }
        return std::string("only letter case tells it from the row \"") + row +
               "\", which is found at " + printable_name(found->second->path);
    }
    std::string why;
    for (const uint32_t row : rows) {
        why +=
            (why.empty() ? "perhaps meant for \"" : " or \"") + std::string(list->rows[row]) + "\"";
    }
    if (why.empty()) {
        const std::string problem = check_path_name(row_form);
        if (!problem.empty()) {
            why = "no row can name it: the name " + problem;
        }
    }
    return why;
}

// Prints every entry of the folder that no row reaches, in byte order. Returns their count.
size_t show_left_out(const path_list* list, const std::vector<found_row>& found,
                     const std::unordered_set<std::string>& own_paths) {
    std::unordered_set<std::string> reached;
    std::unordered_map<uint32_t, const found_row*> found_by_row;
    for (const found_row& f : found) {
        reached.insert(f.path);
        found_by_row[f.row] = &f;
    }
    std::vector<folder_entry> entries;
    list_folder_files(&entries);
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry& a, const folder_entry& b) { return a.path < b.path; });
    print("\nFiles in this folder that a run would leave out:\n");
    row_index* index = index_rows(list);
    size_t left_count = 0;
    for (const folder_entry& entry : entries) {
        if (reached.count(entry.path) != 0 || own_paths.count(entry.path) != 0) {
            continue;
        }
        ++left_count;
        const std::string why =
            entry.kind == entry_link_outside    ? "a symbolic link that leads outside this folder"
            : entry.kind == entry_link_nowhere  ? "a symbolic link that leads nowhere"
            : entry.kind == entry_closed_folder ? "a folder whose contents cannot be read"
            : entry.kind == entry_unexaminable
                ? "cannot be examined: " + entry.reason
                : why_left_out(index, list, found_by_row, entry.path);
        print("  %s%s%s\n", printable_name(entry.path).c_str(), why.empty() ? "" : ": ",
              why.c_str());
    }
    free_row_index(index);
    if (left_count == 0) {
        print("  none\n");
    }
    return left_count;
}

} // namespace

int check_folder(const path_list* list, const char* list_file, const char* const* own_files,
                 size_t own_file_count) {
    std::unordered_set<std::string> own_paths(own_files, own_files + own_file_count);
    std::string list_path;
    if (list_file != nullptr && lies_in_working_directory(list_file, &list_path)) {
        own_paths.insert(list_path);
    }
    const std::vector<found_row> found = show_packed(list);
    const size_t left_count = show_left_out(list, found, own_paths);
    print("\n%llu %s would be packed, %llu %s in this folder would be left out.\n",
          static_cast<unsigned long long>(found.size()), files(found.size()),
          static_cast<unsigned long long>(left_count), files(left_count));
    return left_count == 0 ? 0 : 1;
}
