#include "path_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fold.h"
#include "output_names.h"
#include "path_name.h"
#include "platform.h"

namespace {

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
constexpr size_t byte_order_mark_length = 3;
// A row too long to show whole is shown by its beginning.
constexpr size_t max_shown_row = 80;
constexpr size_t shown_row_start = 60;
// How much of a list's start tells UTF-16 without a byte-order mark: its first 32 characters.
constexpr size_t utf16_sniff_size = 64;

// Rows compared as Windows compares names that keep the name rules: ASCII letter case ignored.
using row_key = std::string_view;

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
//
// The rows come from outside, so the hash is keyed: XXH3 seeded with 64 random bits drawn anew
// for each list. Rows crafted to share a slot of a fixed hash make each lookup walk all those
// before it, n^2 / 2 comparisons for n rows (the bench's crafted list shows what an unkeyed
// hash costs). Without the key no one can aim at a slot, so a lookup probes a constant number of
// slots on average at this load (at most half full), and a whole list costs time linear in its
// rows.
struct row_set {
    std::vector<uint32_t> slots;
    size_t mask;   // slots.size() - 1
    uint64_t seed; // the key of the hash
};

row_set new_row_set(uint32_t row_count) {
    size_t size = 16;
    while (size < uint64_t{row_count} * 2) {
        size *= 2;
    }
    return {std::vector<uint32_t>(size, 0), size - 1, random_key()};
}

// A row's bytes with A-Z folded to a-z; rows are at most max_name_length bytes.
struct folded_row {
    char bytes[max_name_length];
    size_t length;
};

folded_row fold_row(row_key key) {
    folded_row folded;
    folded.length = key.size();
    for (size_t i = 0; i < key.size(); ++i) {
        folded.bytes[i] = fold_ascii(key[i]);
    }
    return folded;
}

// Whether the NUL-terminated row equals `folded` with its letters folded. Walks the row once,
// without measuring it first: a lookup may compare several rows.
bool equals_folded(const char* row, row_key folded) {
    for (const char c : folded) {
        if (*row == '\0' || fold_ascii(*row) != c) {
            return false;
        }
        ++row;
    }
    return *row == '\0';
}

// The slot of the row equal to the first `length` bytes of `folded` ignoring case, or the empty
// slot where it would go.
uint32_t* find_slot(row_set* set, const parsed_rows* parsed, const folded_row& folded,
                    size_t length) {
    const row_key key(folded.bytes, length);
    size_t i = static_cast<size_t>(XXH3_64bits_withSeed(key.data(), length, set->seed)) & set->mask;
    while (set->slots[i] != 0 && !equals_folded(parsed->rows[set->slots[i] - 1], key)) {
        i = (i + 1) & set->mask;
    }
    return &set->slots[i];
}

std::string shown_row(std::string_view row) {
    if (row.size() > max_shown_row) {
        // Cut at the start of a character, so that no valid one is shown as escaped bytes.
        size_t cut = shown_row_start;
        while (cut > shown_row_start - 3 && (static_cast<unsigned char>(row[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        std::string shown = shown_name(row.substr(0, cut));
        shown += "...";
        return shown;
    }
    return shown_name(row);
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

// Whether the list holds a NUL byte; if so, the problem names its line. Checked before the
// rows are cut, as a NUL would end a row early.
bool finds_nul(const char* text, uint64_t size, std::string* problem) {
    const char* const nul = static_cast<const char*>(std::memchr(text, '\0', size));
    if (nul == nullptr) {
        return false;
    }
    *problem = line_tag(1 + static_cast<uint64_t>(std::count(text, nul, '\n')));
    *problem += " has a NUL byte";
    return true;
}

// The one split of a list into lines and rows. Each line that is not blank becomes a row,
// ended with a NUL where its line end was; a CR right before an LF goes with the line end. A
// forward slash becomes a backslash, as Windows takes either for a folder separator; the row
// keeps its length. Returns 0, or -1 with the problem when there are more rows than
// `row_capacity` (the most a list may hold, or fewer when the lines are fewer).
int cut_rows(char* text, uint64_t size, uint32_t row_capacity, parsed_rows* parsed,
             std::string* problem) {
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
            if (parsed->row_count == row_capacity) {
                *problem = ": has more than ";
                *problem += std::to_string(max_list_rows);
                *problem += " rows";
                return -1;
            }
            std::replace(start, stop, '/', '\\');
            parsed->rows[parsed->row_count] = start;
            parsed->lines[parsed->row_count] = line;
            ++parsed->row_count;
        }
        *stop = '\0'; // the scratch byte past the text ends a last line without a line end
        start = (newline == nullptr ? end : newline) + 1;
    }
    if (parsed->row_count == 0) {
        *problem = ": holds no paths";
        return -1;
    }
    return 0;
}

// The problem of one row on its own, or "".
std::string check_row(row_key row) {
    std::string problem = check_list_name(row);
    if (problem.empty() && names_run_output(row)) {
        problem = "names a file that patchmaker writes itself";
    }
    return problem;
}

// Checks each row on its own and against the rows before it for a repeat, stopping at the
// first problem; the rows before that one are put in `seen`. Returns their count.
uint32_t check_each_row(parsed_rows* parsed, row_set* seen) {
    for (uint32_t i = 0; i < parsed->row_count; ++i) {
        const row_key row = parsed->rows[i];
        const std::string problem = check_row(row);
        if (!problem.empty()) {
            report(parsed, parsed->lines[i], 0, parsed->rows[i], problem);
            return i;
        }
        const folded_row folded = fold_row(row);
        uint32_t* slot = find_slot(seen, parsed, folded, folded.length);
        if (*slot != 0) {
            const uint32_t earlier = *slot - 1;
            report(parsed, parsed->lines[i], parsed->lines[earlier], parsed->rows[i],
                   other_row("repeats line ", parsed, earlier, "\" with letter case ignored"));
            return i;
        }
        *slot = i + 1;
    }
    return parsed->row_count;
}

// Finds the rows that name a folder of another row, among the first `checked_count` rows, all
// of which are in `seen`. The problem belongs to the later row of the two. A row has at most
// max_name_length / 2 folders, each hashed on its own: a bounded cost a row.
void check_folders(parsed_rows* parsed, uint32_t checked_count, row_set* seen) {
    for (uint32_t index = 0; index < checked_count; ++index) {
        const folded_row folded = fold_row(parsed->rows[index]);
        for (size_t at = 0; at < folded.length; ++at) {
            if (folded.bytes[at] != '\\') {
                continue;
            }
            const uint32_t folder_slot = *find_slot(seen, parsed, folded, at);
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

// Cuts and checks the rows with the row and line arrays in hand. Returns 0, or -1 with
// parsed->problem set.
int check_rows(char* text, uint64_t size, uint32_t row_capacity, parsed_rows* parsed) {
    if (cut_rows(text, size, row_capacity, parsed, &parsed->problem) != 0) {
        return -1;
    }
    row_set seen = new_row_set(parsed->row_count);
    const uint32_t checked_count = check_each_row(parsed, &seen);
    check_folders(parsed, checked_count, &seen);
    return parsed->bad_line == 0 ? 0 : -1;
}

// Cuts and checks the rows of UTF-8 text, once the file as a whole has passed.
int parse_rows(char* text, uint64_t size, path_list* list, std::string* problem) {
    // Every row is a line, so the lines bound the rows; more than the most a list may hold is
    // told once the rows are counted.
    const uint64_t line_count = 1 + static_cast<uint64_t>(std::count(text, text + size, '\n'));
    const auto row_capacity = static_cast<uint32_t>(std::min<uint64_t>(line_count, max_list_rows));
    // The rows and their line numbers share one block, which the list owns from here on: a
    // refused allocation thrown by the checks below leaves nothing that its owner's
    // free_path_list() does not give back.
    auto* block = static_cast<const char**>(
        std::malloc(row_capacity * (sizeof(const char*) + sizeof(uint32_t))));
    if (block == nullptr) {
        *problem = ": does not fit in memory";
        return -1;
    }
    list->owned_rows = block;
    parsed_rows parsed = {block, reinterpret_cast<uint32_t*>(block + row_capacity), 0, 0, 0, ""};
    const int status = check_rows(text, size, row_capacity, &parsed);
    *problem = parsed.problem;
    if (status != 0) {
        std::free(block);
        list->owned_rows = nullptr;
        return -1;
    }
    list->rows = parsed.rows;
    list->row_count = parsed.row_count;
    return 0;
}

// ---- UTF-16 ---------------------------------------------------------------------------------

// The code unit at `at` of UTF-16 text in the given byte order.
uint32_t unit_at(const char* text, uint64_t at, bool is_big_endian) {
    const auto first = static_cast<unsigned char>(text[at]);
    const auto second = static_cast<unsigned char>(text[at + 1]);
    return is_big_endian ? (uint32_t{first} << 8 | second) : (uint32_t{second} << 8 | first);
}

// Decodes the code point at unit `at` of `size` bytes of UTF-16; sets *units to the units it
// took. A surrogate without its partner stands for itself, to be shown as bytes that are not
// UTF-8.
uint32_t code_point_at(const char* text, uint64_t size, uint64_t at, bool is_big_endian,
                       uint64_t* units) {
    const uint32_t unit = unit_at(text, at, is_big_endian);
    *units = 1;
    if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < size) {
        const uint32_t low = unit_at(text, at + 2, is_big_endian);
        if (low >= 0xDC00 && low < 0xE000) {
            *units = 2;
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return unit;
}

// Writes a code point as UTF-8 at `out` (nullptr only counts). Returns the bytes it takes.
uint64_t put_utf8(uint32_t code_point, char* out) {
    const uint64_t length = code_point < 0x80      ? 1
                            : code_point < 0x800   ? 2
                            : code_point < 0x10000 ? 3
                                                   : 4;
    if (out != nullptr) {
        if (length == 1) {
            out[0] = static_cast<char>(code_point);
        } else {
            constexpr unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
            out[0] = static_cast<char>(leads[length] | (code_point >> (6 * (length - 1))));
            for (uint64_t i = 1; i < length; ++i) {
                out[i] = static_cast<char>(0x80 | ((code_point >> (6 * (length - 1 - i))) & 0x3F));
            }
        }
    }
    return length;
}

// Decodes `size` bytes of UTF-16 after its byte-order mark into `out` (nullptr only counts).
// Returns the bytes of UTF-8 it makes: at most 3 for each 2 bytes of UTF-16.
uint64_t decode_utf16(const char* text, uint64_t size, bool is_big_endian, char* out) {
    uint64_t length = 0;
    for (uint64_t at = 0; at + 1 < size;) {
        uint64_t units = 0;
        const uint32_t code_point = code_point_at(text, size, at, is_big_endian, &units);
        length += put_utf8(code_point, out == nullptr ? nullptr : out + length);
        at += 2 * units;
    }
    return length;
}

// Whether text without a byte-order mark looks like UTF-16: in its first characters, every
// byte in one position of each pair is NUL and none in the other, as ASCII text in UTF-16 is.
bool looks_like_utf16(const char* text, uint64_t size) {
    const uint64_t sniffed = std::min<uint64_t>(size, utf16_sniff_size) & ~uint64_t{1};
    if (sniffed == 0) {
        return false;
    }
    for (int zero_at = 0; zero_at < 2; ++zero_at) {
        bool matches = true;
        for (uint64_t at = 0; matches && at < sniffed; at += 2) {
            matches = text[at + static_cast<uint64_t>(zero_at)] == '\0' &&
                      text[at + 1 - static_cast<uint64_t>(zero_at)] != '\0';
        }
        if (matches) {
            return true;
        }
    }
    return false;
}

// Decodes a UTF-16 list after its mark into a new buffer and parses that, which the list then
// owns as list->decoded.
int parse_utf16(const char* text, uint64_t size, bool is_big_endian, path_list* list,
                std::string* problem) {
    if (size % 2 != 0) {
        *problem = ": is UTF-16 but ends in half a character";
        return -1;
    }
    const uint64_t length = decode_utf16(text, size, is_big_endian, nullptr);
    char* decoded = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (decoded == nullptr) {
        *problem = ": does not fit in memory";
        return -1;
    }
    (void)decode_utf16(text, size, is_big_endian, decoded); // the length counted above
    list->decoded = decoded; // owned by the list from here on, as parse_rows() says of its rows
    if (finds_nul(decoded, length, problem) || parse_rows(decoded, length, list, problem) != 0) {
        std::free(decoded);
        list->decoded = nullptr;
        return -1;
    }
    return 0;
}

// read_list()'s failures, told by read_list_file() once the file is closed.
constexpr int list_unreadable = -1;
constexpr int list_too_large = -2;
constexpr int list_no_memory = -3;

// Reads the open list file whole into a new buffer of its size plus one byte. Returns 0 with
// *text and *size set (the caller frees *text), or one of the failures above. It asks for no
// memory but the buffer, so nothing is thrown while the file is open.
int read_list(int fd, char** text, uint64_t* size) {
    const int64_t length = seek_fd(fd, 0, seek_from_end);
    if (length < 0 || seek_fd(fd, 0, seek_from_start) != 0) {
        return list_unreadable;
    }
    if (static_cast<uint64_t>(length) > max_list_size) {
        return list_too_large;
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) {
        return list_no_memory;
    }
    // A file that grows meanwhile is read up to the size it had; one that shrinks, as it is.
    const int64_t got = read_fd(fd, buffer, static_cast<uint64_t>(length));
    if (got < 0) {
        std::free(buffer);
        return list_unreadable;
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
    const int status = read_list(fd, text, size);
    (void)close_fd(fd); // only read from
    if (status == list_too_large) {
        *problem = ": is larger than " + std::to_string(max_list_size >> 20) + " MiB";
    } else if (status == list_no_memory) {
        *problem = ": does not fit in memory";
    } else if (status != 0) {
        *problem = ": cannot be read";
    }
    return status == 0 ? 0 : -1;
}

} // namespace

bool names_run_output(std::string_view row) {
    for (const std::string_view output : run_output_names) {
        if (same_name_ignoring_case(row, output)) {
            return true;
        }
    }
    return false;
}

int parse_path_list(char* text, uint64_t size, path_list* list, std::string* problem) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (size >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return parse_utf16(text + 2, size - 2, bytes[0] == 0xFE, list, problem);
    }
    if (size >= byte_order_mark_length &&
        std::memcmp(text, byte_order_mark, byte_order_mark_length) == 0) {
        text += byte_order_mark_length;
        size -= byte_order_mark_length;
    }
    if (looks_like_utf16(text, size)) {
        *problem = ": looks like UTF-16 without a byte-order mark; save it as UTF-8, or as UTF-16 "
                   "with its mark";
        return -1;
    }
    if (finds_nul(text, size, problem)) {
        return -1;
    }
    return parse_rows(text, size, list, problem);
}

int load_path_list(const char* file_name, path_list* list, std::string* problem) {
    char* text = nullptr;
    uint64_t size = 0;
    std::string what;
    if (read_list_file(file_name, &text, &size, &what) != 0) {
        *problem = shown_name(file_name) + what;
        return -1;
    }
    // The list owns the text from here on, so that a refused allocation thrown by the parse
    // leaves nothing that free_path_list() does not give back.
    list->text = text;
    if (parse_path_list(text, size, list, &what) != 0) {
        std::free(text);
        list->text = nullptr;
        *problem = shown_name(file_name) + what;
        return -1;
    }
    if (list->decoded != nullptr) {
        std::free(text); // the rows lie in the decoded text
        list->text = nullptr;
    }
    return 0;
}

void free_path_list(path_list* list) {
    std::free(list->owned_rows);
    std::free(list->text);
    std::free(list->decoded);
    *list = {nullptr, 0, nullptr, nullptr, nullptr};
}
