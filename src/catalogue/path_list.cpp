#include "path_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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

// FNV-1a over the folded bytes, fed a byte at a time, so that the hash of every folder of a row
// comes on the way to the row's own.
constexpr size_t hash_start = 14695981039346656037u;

size_t hash_more(size_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(fold_ascii(c))) * 1099511628211u;
}

size_t hash_ignoring_case(row_key key) {
    size_t hash = hash_start;
    for (const char c : key) {
        hash = hash_more(hash, c);
    }
    return hash;
}

// What parsing has found so far: the rows cut out and the line each came from.
struct parsed_rows {
    const char** rows;   // row i, NUL-terminated, pointing into the text
    uint32_t* lines;     // the line number (from 1) of row i
    uint32_t row_count;  // rows cut out
    uint32_t bad_line;   // the lowest line with a problem so far; 0 = none
    uint32_t bad_second; // for problems of two rows: the other row's line, to tell the lowest
    std::string problem; // that problem, worded to follow "FILE"
};

// The rows checked so far, by their text with letter case ignored: open addressing over a power
// of two at least twice the row count, each slot holding a row's index plus one (0 = empty).
// One array and no allocation a row: a map with a node a row took a third of a list's load.
struct row_set {
    std::vector<uint32_t> slots;
    size_t mask; // slots.size() - 1
};

row_set new_row_set(uint32_t row_count) {
    size_t size = 16;
    while (size < uint64_t{row_count} * 2) {
        size *= 2;
    }
    return {std::vector<uint32_t>(size, 0), size - 1};
}

// The slot of the row equal to `key` ignoring case, or the empty slot where it would go.
uint32_t* find_slot(row_set* set, const parsed_rows* parsed, row_key key, size_t hash) {
    size_t i = hash & set->mask;
    while (set->slots[i] != 0 && !same_name_ignoring_case(parsed->rows[set->slots[i] - 1], key)) {
        i = (i + 1) & set->mask;
    }
    return &set->slots[i];
}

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
// The line ends are found with memchr, which looks at many bytes a step.
int count_rows(const char* text, uint64_t size, uint32_t* row_count, std::string* problem) {
    const char* const end = text + size;
    const char* const nul = static_cast<const char*>(std::memchr(text, '\0', size));
    if (nul != nullptr) {
        *problem = line_tag(1 + static_cast<uint64_t>(std::count(text, nul, '\n')));
        *problem += " has a NUL byte";
        return -1;
    }
    uint64_t rows = 0;
    for (const char* start = text; start < end;) {
        const auto* newline =
            static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
        const char* const stop = newline == nullptr ? end : newline;
        // A CR before the LF goes with the line end; one that ends the file is part of a row.
        const bool is_blank =
            stop == start || (newline != nullptr && stop == start + 1 && *start == '\r');
        rows += is_blank ? 0 : 1;
        start = stop + 1;
    }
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
    char* const end = text + size;
    uint32_t line = 1;
    for (char* start = text; start < end; ++line) {
        auto* newline =
            static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(end - start)));
        char* stop = newline == nullptr ? end : newline;
        if (newline != nullptr && stop > start && stop[-1] == '\r') {
            --stop;
        }
        if (stop > start) {
            parsed->rows[parsed->row_count] = start;
            parsed->lines[parsed->row_count] = line;
            ++parsed->row_count;
        }
        *stop = '\0'; // the scratch byte past the text ends a last line without a line end
        start = (newline == nullptr ? end : newline) + 1;
    }
}

// Checks each row on its own and against the rows before it for a repeat, stopping at the
// first problem; the rows before that one are put in `seen`. Returns their count.
uint32_t check_each_row(parsed_rows* parsed, row_set* seen) {
    for (uint32_t i = 0; i < parsed->row_count; ++i) {
        const char* row = parsed->rows[i];
        const std::string problem = check_path_name(row);
        if (!problem.empty()) {
            report(parsed, parsed->lines[i], 0, row, problem);
            return i;
        }
        uint32_t* slot = find_slot(seen, parsed, row, hash_ignoring_case(row));
        if (*slot != 0) {
            const uint32_t earlier = *slot - 1;
            report(parsed, parsed->lines[i], parsed->lines[earlier], row,
                   other_row("repeats line ", parsed, earlier, "\" with letter case ignored"));
            return i;
        }
        *slot = i + 1;
    }
    return parsed->row_count;
}

// Finds the rows that name a folder of another row, among the first `checked_count` rows, all
// of which are in `seen`. The problem belongs to the later row of the two.
void check_folders(parsed_rows* parsed, uint32_t checked_count, row_set* seen) {
    for (uint32_t index = 0; index < checked_count; ++index) {
        const row_key key = parsed->rows[index];
        size_t hash = hash_start;
        for (size_t at = 0; at < key.size(); hash = hash_more(hash, key[at++])) {
            if (key[at] != '\\') {
                continue;
            }
            const uint32_t folder_slot = *find_slot(seen, parsed, key.substr(0, at), hash);
            if (folder_slot == 0) {
                continue;
            }
            const uint32_t folder = folder_slot - 1;
            const uint32_t file_line = parsed->lines[folder];
            const uint32_t inner_line = parsed->lines[index];
            if (file_line < inner_line) {
                report(
                    parsed, inner_line, file_line, parsed->rows[index],
                    other_row("lies in a folder that line ", parsed, folder, "\" names as a file"));
            } else {
                report(parsed, file_line, inner_line, parsed->rows[folder],
                       other_row("names a folder that holds line ", parsed, index, "\""));
            }
        }
    }
}

// Parses with the row and line arrays in hand. Returns 0, or -1 with parsed->problem set.
int check_rows(char* text, uint64_t size, parsed_rows* parsed) {
    cut_rows(text, size, parsed);
    row_set seen = new_row_set(parsed->row_count);
    const uint32_t checked_count = check_each_row(parsed, &seen);
    check_folders(parsed, checked_count, &seen);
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

int load_path_list(const char* file_name, path_list* list, std::string* problem) {
    char* text = nullptr;
    uint64_t size = 0;
    std::string what;
    int status = read_list_file(file_name, &text, &size, &what);
    if (status == 0) {
        status = parse_path_list(text, size, list, &what);
    }
    if (status != 0) {
        std::free(text);
        *problem = printable_name(file_name) + what;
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
