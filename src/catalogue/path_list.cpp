#include "path_list.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "master_paths.h"
#include "path_name.h"
#include "platform.h"

namespace {

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
constexpr size_t byte_order_mark_length = 3;
// A row too long to show whole is shown by its beginning.
constexpr size_t max_shown_row = 80;
constexpr size_t shown_row_start = 60;

// Rows compared as Windows compares names that keep the name rules: ASCII letter case ignored.
using row_key = std::string_view;

size_t hash_ignoring_case(row_key key) {
    size_t hash = 14695981039346656037u; // FNV-1a over the folded bytes
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(fold_ascii(c))) * 1099511628211u;
    }
    return hash;
}

bool equal_ignoring_case(row_key a, row_key b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

// The rows seen so far, each with the index of its first occurrence.
using row_map = std::unordered_map<row_key, uint32_t, decltype(&hash_ignoring_case),
                                   decltype(&equal_ignoring_case)>;

// What parsing has found so far: the rows cut out and the line each came from.
struct parsed_rows {
    const char** rows;   // row i, NUL-terminated, pointing into the text
    uint32_t* lines;     // the line number (from 1) of row i
    uint32_t row_count;  // rows cut out
    uint32_t bad_line;   // the lowest line with a problem so far; 0 = none
    uint32_t bad_second; // for problems of two rows: the other row's line, to tell the lowest
    std::string problem; // that problem, worded to follow "FILE"
};

std::string shown_row(std::string_view row) {
    if (row.size() > max_shown_row) {
        std::string shown = printable_name(std::string(row.substr(0, shown_row_start)));
        shown += "...";
        return shown;
    }
    return printable_name(std::string(row));
}

// ":17:", where a problem of line 17 is told. Built by appending: GCC 12 warns of an overlap
// that cannot happen when a literal is put before a temporary string.
std::string line_tag(uint64_t line) {
    std::string tag = ":";
    tag += std::to_string(line);
    tag += ":";
    return tag;
}

// A problem that names another row: `before` line N "ROW `after`.
std::string other_row(const char* before, const parsed_rows* parsed, uint32_t index,
                      const char* after) {
    std::string text = before;
    text += std::to_string(parsed->lines[index]);
    text += " \"";
    text += shown_row(parsed->rows[index]);
    text += after;
    return text;
}

// Keeps the problem of `line` when it comes before the one kept so far; of two problems on
// one line, the one that names the earlier other line.
void report(parsed_rows* parsed, uint32_t line, uint32_t other_line, const char* row,
            const std::string& what) {
    if (parsed->bad_line != 0 && (line > parsed->bad_line ||
                                  (line == parsed->bad_line && other_line >= parsed->bad_second))) {
        return;
    }
    parsed->bad_line = line;
    parsed->bad_second = other_line;
    parsed->problem = line_tag(line);
    parsed->problem += " \"";
    parsed->problem += shown_row(row);
    parsed->problem += "\" ";
    parsed->problem += what;
}

// Counts the lines that hold a row, and finds a NUL byte. Returns 0, or -1 with the problem.
int count_rows(const char* text, uint64_t size, uint32_t* row_count, std::string* problem) {
    uint64_t rows = 0;
    uint64_t line = 1;
    uint64_t line_length = 0;
    for (uint64_t i = 0; i < size; ++i) {
        if (text[i] == '\0') {
            *problem = line_tag(line);
            *problem += " has a NUL byte";
            return -1;
        }
        if (text[i] == '\n') {
            const bool is_blank = line_length == 0 || (line_length == 1 && text[i - 1] == '\r');
            rows += is_blank ? 0 : 1;
            ++line;
            line_length = 0;
        } else {
            ++line_length;
        }
    }
    rows += line_length == 0 ? 0 : 1; // the last line may lack its line end
    if (rows > max_list_rows) {
        *problem = ": has more than ";
        *problem += std::to_string(max_list_rows);
        *problem += " rows";
        return -1;
    }
    if (rows == 0) {
        *problem = ": holds no paths";
        return -1;
    }
    *row_count = static_cast<uint32_t>(rows);
    return 0;
}

// Cuts each non-blank line out of the text as a row, ending it with a NUL where its line end
// was; a CR right before an LF goes with the line end.
void cut_rows(char* text, uint64_t size, parsed_rows* parsed) {
    uint32_t line = 1;
    uint64_t start = 0;
    text[size] = '\n'; // the scratch byte ends the last line; it is cut like any other end
    for (uint64_t i = 0; i <= size; ++i) {
        if (text[i] != '\n') {
            continue;
        }
        uint64_t end = i;
        if (end > start && text[end - 1] == '\r' && i < size) {
            --end;
        }
        if (end > start) {
            text[end] = '\0';
            parsed->rows[parsed->row_count] = text + start;
            parsed->lines[parsed->row_count] = line;
            ++parsed->row_count;
        }
        text[i] = '\0';
        ++line;
        start = i + 1;
    }
}

// Checks each row on its own and against the rows before it for a repeat, stopping at the
// first problem; the rows before that one are put in `seen`. Returns their count.
uint32_t check_each_row(parsed_rows* parsed, row_map* seen) {
    for (uint32_t i = 0; i < parsed->row_count; ++i) {
        const char* row = parsed->rows[i];
        const std::string problem = check_path_name(row);
        if (!problem.empty()) {
            report(parsed, parsed->lines[i], 0, row, problem);
            return i;
        }
        const auto [first, is_new] = seen->emplace(row_key(row), i);
        if (!is_new) {
            const uint32_t earlier = first->second;
            report(parsed, parsed->lines[i], parsed->lines[earlier], row,
                   other_row("repeats line ", parsed, earlier, "\" with letter case ignored"));
            return i;
        }
    }
    return parsed->row_count;
}

// Finds the rows that name a folder of another row, among the first `checked_count` rows, all
// of which are in `seen`. The problem belongs to the later row of the two.
void check_folders(parsed_rows* parsed, uint32_t checked_count, const row_map& seen) {
    for (uint32_t index = 0; index < checked_count; ++index) {
        const row_key key = parsed->rows[index];
        for (size_t slash = key.find('\\'); slash != row_key::npos;
             slash = key.find('\\', slash + 1)) {
            const auto folder = seen.find(key.substr(0, slash));
            if (folder == seen.end()) {
                continue;
            }
            const uint32_t file_line = parsed->lines[folder->second];
            const uint32_t inner_line = parsed->lines[index];
            if (file_line < inner_line) {
                report(parsed, inner_line, file_line, parsed->rows[index],
                       other_row("lies in a folder that line ", parsed, folder->second,
                                 "\" names as a file"));
            } else {
                report(parsed, file_line, inner_line, parsed->rows[folder->second],
                       other_row("names a folder that holds line ", parsed, index, "\""));
            }
        }
    }
}

// Parses with the row and line arrays in hand. Returns 0, or -1 with parsed->problem set.
int check_rows(char* text, uint64_t size, parsed_rows* parsed) {
    cut_rows(text, size, parsed);
    row_map seen(parsed->row_count, hash_ignoring_case, equal_ignoring_case);
    const uint32_t checked_count = check_each_row(parsed, &seen);
    check_folders(parsed, checked_count, seen);
    return parsed->bad_line == 0 ? 0 : -1;
}

// Reads the open list file whole into a new buffer of its size plus one byte. Returns 0 with
// *text and *size set (the caller frees *text), or -1 with the problem.
int read_list(int fd, char** text, uint64_t* size, std::string* problem) {
    const int64_t length = seek_fd(fd, 0, seek_from_end);
    if (length < 0 || seek_fd(fd, 0, seek_from_start) != 0) {
        *problem = ": cannot be read";
        return -1;
    }
    if (static_cast<uint64_t>(length) > max_list_size) {
        *problem = ": is larger than ";
        *problem += std::to_string(max_list_size >> 20);
        *problem += " MiB";
        return -1;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
        *problem = ": does not fit in memory";
        return -1;
    }
    // A file that grows meanwhile is read up to the size it had; one that shrinks, as it is.
    const int64_t got = read_fd(fd, buffer, static_cast<uint64_t>(length));
    if (got < 0) {
        std::free(buffer);
        *problem = ": cannot be read";
        return -1;
    }
    *text = buffer;
    *size = static_cast<uint64_t>(got);
    return 0;
}

// Opens and reads the list file. Returns 0 with *text and *size set, or -1 with the problem.
int read_list_file(const char* file_name, char** text, uint64_t* size, std::string* problem) {
    const int fd = open_input(file_name);
    if (fd == -1) {
        const int kind = path_kind(file_name);
        *problem = kind == path_absent   ? ": no such file"
                   : kind == path_folder ? ": is a folder, not a list of paths"
                                         : ": cannot be opened as a file";
        return -1;
    }
    const int status = read_list(fd, text, size, problem);
    (void)close_fd(fd); // only read from
    return status;
}

} // namespace

path_list built_in_paths() {
    return {master_paths, master_path_count, nullptr, nullptr};
}

int parse_path_list(char* text, uint64_t size, path_list* list, std::string* problem) {
    if (size >= byte_order_mark_length &&
        std::memcmp(text, byte_order_mark, byte_order_mark_length) == 0) {
        text += byte_order_mark_length;
        size -= byte_order_mark_length;
    }
    uint32_t row_count = 0;
    if (count_rows(text, size, &row_count, problem) != 0) {
        return -1;
    }
    parsed_rows parsed = {static_cast<const char**>(std::malloc(row_count * sizeof(char*))),
                          static_cast<uint32_t*>(std::malloc(row_count * sizeof(uint32_t))),
                          0,
                          0,
                          0,
                          ""};
    int status = -1;
    if (parsed.rows == nullptr || parsed.lines == nullptr) {
        *problem = ": does not fit in memory";
    } else {
        status = check_rows(text, size, &parsed);
        *problem = parsed.problem;
    }
    std::free(parsed.lines);
    if (status != 0) {
        std::free(parsed.rows);
        return -1;
    }
    *list = {parsed.rows, parsed.row_count, nullptr, parsed.rows};
    return 0;
}

int load_path_list(const char* file_name, path_list* list) {
    char* text = nullptr;
    uint64_t size = 0;
    std::string problem;
    int status = read_list_file(file_name, &text, &size, &problem);
    if (status == 0) {
        status = parse_path_list(text, size, list, &problem);
    }
    if (status != 0) {
        std::free(text);
        print("%s%s\n", printable_name(file_name).c_str(), problem.c_str());
        return -1;
    }
    list->text = text;
    return 0;
}

void free_path_list(path_list* list) {
    std::free(list->owned_rows);
    std::free(list->text);
    *list = built_in_paths();
}
