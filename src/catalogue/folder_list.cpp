#include "folder_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "fold.h"
#include "path_name.h"
#include "platform.h"

namespace {

// -1 when `a` comes before `b` with ASCII capitals made small, 1 when after, 0 when equal so.
int compare_folded(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
        const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The table's order: ASCII capitals made small, then the bytes themselves.
bool comes_before(const std::string& a, const std::string& b) {
    const int folded = compare_folded(a, b);
    return folded != 0 ? folded < 0 : a < b;
}

bool is_skipped(const std::string& row, const char* const* skipped, size_t skipped_count) {
    for (size_t i = 0; i < skipped_count; ++i) {
        if (same_name_ignoring_case(row, skipped[i])) {
            return true;
        }
    }
    return false;
}

// A path the user gave, with the host's separator alone: Windows takes '/' too, and a message
// that mixes both reads as two paths.
std::string with_host_separators(std::string path) {
    if (host_separator == '\\') {
        std::replace(path.begin(), path.end(), '/', '\\');
    }
    return path;
}

// The host path of a file of the folder, from its path below it ('/' between components).
std::string host_path(const char* folder, const std::string& relative) {
    std::string path = with_host_separators(folder);
    if (!path.empty() && path.back() != '/' && path.back() != host_separator) {
        path += host_separator;
    }
    return path + with_host_separators(relative);
}

// A file of the folder on its way to become a row.
struct listed_file {
    std::string row;      // its path below the folder, backslashes between components
    std::string relative; // its path below the folder as listed, '/' between components
};

// The row that names the folder `row` lies in, up to its backslash at `end`, or nullptr. The
// rows are in the table's order, where all rows equal with letter case ignored stand together.
const std::string* row_naming_folder(const std::vector<std::string>& rows, const std::string& row,
                                     size_t end) {
    const std::string_view folder(row.data(), end);
    const auto found = std::lower_bound(
        rows.begin(), rows.end(), folder,
        [](const std::string& a, std::string_view b) { return compare_folded(a, b) < 0; });
    return found != rows.end() && compare_folded(*found, folder) == 0 ? &*found : nullptr;
}

// The problem of two rows of the folder: a repeat with letter case ignored, or a row that lies
// in a folder that another row names as a file. Told by the later row of the two in the
// table's order, which is the one inside the folder. Returns "" when there is none.
std::string clash_of_rows(const char* folder, const std::vector<std::string>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        std::string what;
        if (i > 0 && compare_folded(rows[i - 1], row) == 0) {
            what = "repeats \"" + shown_name(rows[i - 1]) + "\" with letter case ignored";
        }
        // A row has at most max_name_length / 2 folders, each found by a binary search.
        for (size_t end = row.find('\\'); what.empty() && end != std::string::npos;
             end = row.find('\\', end + 1)) {
            const std::string* file = row_naming_folder(rows, row, end);
            if (file != nullptr) {
                what = "lies in a folder that \"" + shown_name(*file) + "\" names as a file";
            }
        }
        if (!what.empty()) {
            std::string relative = row;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            return shown_name(host_path(folder, relative)) + ": \"" + shown_name(row) + "\" " +
                   what;
        }
    }
    return "";
}

// The rows as a list that owns them: one buffer of NUL-terminated rows and their pointers.
// Returns 0, or -1 when memory is refused.
int make_list(const std::vector<std::string>& rows, path_list* list) {
    size_t size = 0;
    for (const std::string& row : rows) {
        size += row.size() + 1;
    }
    char* text = static_cast<char*>(std::malloc(size));
    const char** pointers = static_cast<const char**>(std::malloc(rows.size() * sizeof(char*)));
    if (text == nullptr || pointers == nullptr) {
        std::free(text);
        std::free(pointers);
        return -1;
    }
    char* at = text;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::memcpy(at, rows[i].c_str(), rows[i].size() + 1);
        pointers[i] = at;
        at += rows[i].size() + 1;
    }
    *list = {pointers, static_cast<uint32_t>(rows.size()), text, pointers, nullptr};
    return 0;
}

// Sorts the files of the folder into rows, ignored files and refused ones, in the table's
// order.
std::vector<std::string> sort_files(const char* folder, std::vector<listed_file>* files,
                                    const char* const* skipped, size_t skipped_count,
                                    folder_left_out* left_out) {
    std::sort(files->begin(), files->end(), [](const listed_file& a, const listed_file& b) {
        return comes_before(a.row, b.row);
    });
    std::vector<std::string> rows;
    for (const listed_file& file : *files) {
        if (is_skipped(file.row, skipped, skipped_count)) {
            continue;
        }
        const ignore_pattern* pattern = matching_pattern(&left_out->patterns, file.relative);
        if (pattern != nullptr) {
            left_out->ignored.push_back(
                {host_path(folder, file.relative),
                 static_cast<size_t>(pattern - left_out->patterns.patterns.data())});
            continue;
        }
        // A backslash inside a name (POSIX only) would read as a folder in a row.
        const bool has_backslash = file.relative.find('\\') != std::string::npos;
        const std::string problem = has_backslash ? "has a backslash, which Windows cannot hold "
                                                    "in a name (were they meant to be folders?)"
                                                  : check_list_name(file.row);
        if (!problem.empty()) {
            left_out->refused.push_back(
                {host_path(folder, file.relative), has_backslash ? "" : file.row, problem});
            continue;
        }
        rows.push_back(file.row);
    }
    return rows;
}

const char* file_or_files(size_t count) {
    return count == 1 ? "file" : "files";
}

} // namespace

int load_folder_list(const char* folder, const char* const* skipped, size_t skipped_count,
                     path_list* list, folder_left_out* left_out, std::string* problem) {
    *left_out = {};
    std::vector<std::string> paths;
    if (list_files_below(folder, &paths, problem) != 0) {
        const std::string what = shown_name(*problem);
        *problem = "cannot list the folder " + what;
        return -1;
    }
    if (load_ignore_patterns(folder, false, &left_out->patterns, problem) != 0) {
        return -1;
    }
    std::vector<listed_file> files;
    files.reserve(paths.size());
    for (std::string& path : paths) {
        std::string row = path;
        std::replace(row.begin(), row.end(), '/', '\\');
        files.push_back({std::move(row), std::move(path)});
    }
    const std::vector<std::string> rows =
        sort_files(folder, &files, skipped, skipped_count, left_out);
    const std::string shown_folder = shown_name(with_host_separators(folder));
    if (rows.empty()) {
        const bool left_out_all = !left_out->ignored.empty() || !left_out->refused.empty();
        *problem = shown_folder + (left_out_all ? ": holds no files but those left out above"
                                                : ": holds no files");
        return -1;
    }
    if (rows.size() > max_list_rows) {
        *problem = shown_folder + ": has more than " + std::to_string(max_list_rows) + " rows";
        return -1;
    }
    *problem = clash_of_rows(folder, rows);
    if (!problem->empty()) {
        return -1;
    }
    if (make_list(rows, list) != 0) {
        *problem = shown_folder + ": its list does not fit in memory";
        return -1;
    }
    return 0;
}

void tell_left_out(const char* folder, const folder_left_out& left_out, bool lists_ignored) {
    const std::string shown_folder = shown_name(with_host_separators(folder));
    const size_t ignored_count = left_out.ignored.size();
    if (ignored_count > 0) {
        print_error("patchmaker: left out of the rows: %llu %s of %s that %s%s\n",
                    static_cast<unsigned long long>(ignored_count), file_or_files(ignored_count),
                    shown_folder.c_str(), ignored_count == 1 ? "a pattern names" : "patterns name",
                    lists_ignored ? ":" : " (--show-ignored lists them):");
    }
    if (lists_ignored) {
        for (const ignored_file& file : left_out.ignored) {
            print_error("  %s: %s\n", shown_name(file.path).c_str(),
                        describe_pattern(left_out.patterns.patterns[file.pattern]).c_str());
        }
    } else {
        // By pattern, in the patterns' order: built in first, then the file's lines.
        const std::vector<ignore_pattern>& patterns = left_out.patterns.patterns;
        std::vector<size_t> counts(patterns.size(), 0);
        for (const ignored_file& file : left_out.ignored) {
            ++counts[file.pattern];
        }
        for (size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] > 0) {
                print_error("  %llu by %s\n", static_cast<unsigned long long>(counts[i]),
                            describe_pattern(patterns[i]).c_str());
            }
        }
    }
    const size_t refused_count = left_out.refused.size();
    if (refused_count > 0) {
        print_error("patchmaker: left out of the rows: %llu %s of %s whose %s no row can hold:\n",
                    static_cast<unsigned long long>(refused_count), file_or_files(refused_count),
                    shown_folder.c_str(), refused_count == 1 ? "name" : "names");
    }
    for (const refused_file& file : left_out.refused) {
        if (file.row.empty()) {
            print_error("  %s: %s\n", shown_name(file.path).c_str(), file.problem.c_str());
        } else {
            print_error("  %s: \"%s\" %s\n", shown_name(file.path).c_str(),
                        shown_name(file.row).c_str(), file.problem.c_str());
        }
    }
}
