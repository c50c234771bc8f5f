#include "folder_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fold.h"
#include "path_name.h"
#include "platform.h"

namespace {

// The table's order: ASCII capitals made small, then the bytes themselves.
bool comes_before(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
        const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool is_skipped(const std::string& row, const char* const* skipped, size_t skipped_count) {
    for (size_t i = 0; i < skipped_count; ++i) {
        if (same_name_ignoring_case(row, skipped[i])) {
            return true;
        }
    }
    return false;
}

// The path of a file of the folder ('/' between the components below it), for a message.
std::string host_path(const char* folder, const std::string& relative) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') {
        path += '/';
    }
    return path + relative;
}

// A problem of the list's rules, which names a line (":17: \"ROW\" has ..." and, for a problem
// of two rows, "line 3 \"ROW\""), told instead by the file: "DIR/ROW: \"ROW\" has ...".
std::string name_by_file(const char* folder, const std::vector<std::string>& rows,
                         const std::string& problem) {
    if (problem.size() < 3 || problem[0] != ':') {
        return printable_name(folder) + problem;
    }
    const size_t end = problem.find(':', 1);
    const unsigned long line = std::strtoul(problem.c_str() + 1, nullptr, 10);
    if (end == std::string::npos || line == 0 || line > rows.size()) {
        return printable_name(folder) + problem;
    }
    std::string relative = rows[line - 1];
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string told = printable_name(host_path(folder, relative)) + problem.substr(end);
    for (size_t at = told.find("line "); at != std::string::npos; at = told.find("line ", at)) {
        size_t digits = at + 5;
        while (digits < told.size() && told[digits] >= '0' && told[digits] <= '9') {
            ++digits;
        }
        if (digits > at + 5 && digits < told.size() && told[digits] == ' ') {
            told.erase(at, digits + 1 - at); // "repeats line 3 \"A\"" -> "repeats \"A\""
        } else {
            at = digits;
        }
    }
    return told;
}

} // namespace

int load_folder_list(const char* folder, const char* const* skipped, size_t skipped_count,
                     path_list* list, std::string* problem) {
    std::vector<std::string> rows;
    if (list_files_below(folder, &rows, problem) != 0) {
        const std::string what = printable_name(*problem);
        *problem = "cannot list the folder "; // appended: see line_tag() in path_list.cpp
        *problem += what;
        return -1;
    }
    for (std::string& row : rows) {
        // A backslash or a line end inside a name cannot be told in a row: refuse the file by
        // its path before the names become rows.
        const size_t odd = row.find_first_of("\\\r\n");
        if (odd != std::string::npos) {
            *problem = printable_name(host_path(folder, row)) +
                       (row[odd] == '\\' ? ": has a backslash in its name, which Windows cannot "
                                           "hold (was it meant to be folders?)"
                                         : ": has a line end in its name");
            return -1;
        }
        std::replace(row.begin(), row.end(), '/', '\\');
    }
    rows.erase(std::remove_if(
                   rows.begin(), rows.end(),
                   [&](const std::string& row) { return is_skipped(row, skipped, skipped_count); }),
               rows.end());
    if (rows.empty()) {
        *problem = printable_name(folder) + ": holds no files";
        return -1;
    }
    std::sort(rows.begin(), rows.end(), comes_before);
    // The rows as the text of a list, one a line, so that they pass exactly a list's checks.
    size_t size = 0;
    for (const std::string& row : rows) {
        size += row.size() + 1;
    }
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr) {
        *problem = printable_name(folder) + ": its list does not fit in memory";
        return -1;
    }
    char* at = text;
    for (const std::string& row : rows) {
        std::memcpy(at, row.data(), row.size());
        at += row.size();
        *at++ = '\n';
    }
    std::string what;
    if (parse_path_list(text, size, list, &what) != 0) {
        std::free(text);
        *problem = name_by_file(folder, rows, what);
        return -1;
    }
    list->text = text;
    return 0;
}
