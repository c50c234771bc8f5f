#pragma once
// The list of paths a run looks for: the built-in table, or a list file named on the command
// line (--paths FILE). Both are walked the same way, row 0 up, and every consumer uses a row's
// text byte for byte.
//
// A list file has the format that listing mode writes: one relative path a line, backslashes
// between components, lines ending in CR LF or LF. It may be UTF-8, with or without a
// byte-order mark (Windows Notepad writes one), or UTF-16 in either byte order with its mark
// (what Windows editors call "Unicode"); UTF-16 is decoded to UTF-8 first, and line numbers
// stay those of the file. UTF-16 without a mark is refused with a message that says how to save
// it. Blank lines are skipped, and nothing else is trimmed. A forward slash in a row is a
// folder separator, as on Windows: the row is kept, shown and written with a backslash in its
// place. Every row must be a safe name (check_list_name) and not name one of the run's own
// outputs (names_run_output), and no row may repeat another or name a folder of another, letter
// case ignored. The file is read whole and closed before a run creates any output, so a run may
// rewrite the very list it was given.
//
// Bounds: a list file holds at most max_list_size bytes and max_list_rows rows, and a row at
// most max_name_length bytes. Loading takes the file's size, plus for UTF-16 its decoded text
// (at most 1.5 times the file's size; the file's own bytes are given back once it is parsed),
// plus 12 bytes a line up to max_list_rows lines (the row pointer and its line number) and up
// to 16 more a row in the table that finds repeats: at most 64 MiB + 96 MiB + 28 MB in all; a
// million-row UTF-8 list of 30 MB peaks at 51 MiB. Finding repeats and folders costs time
// linear in the rows whatever they hold: the table's hash is keyed afresh for each list (see
// path_list.cpp).

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint64_t max_list_size = uint64_t{64} << 20;
constexpr uint32_t max_list_rows = 1000000;

struct path_list {
    const char* const* rows; // row i for i below row_count: a NUL-terminated path
    uint32_t row_count;      // rows in the list; at least 1
    char* text;              // a loaded list's bytes, each row cut out of them in place;
                             // nullptr for the built-in table
    const char** owned_rows; // a loaded list's row pointers (rows points here); nullptr for
                             // the built-in table
    char* decoded;           // a UTF-16 list's text decoded to UTF-8, which the rows point
                             // into; nullptr for any other list and the built-in table
};

// Whether a row names one of the files a run writes in the working folder: patch000.dat,
// 00000000.tmp or FileList.txt, letter case ignored. Only a single component counts
// (data\patch000.dat is an ordinary file). A list may not hold such a row.
[[nodiscard]] bool names_run_output(std::string_view row);

// The built-in table, which owns nothing. Defined beside the catalogue's other users of the
// table (built_in_paths.cpp), so that the parser builds without it: the tool that generates the
// table from a list at build time runs this parser.
[[nodiscard]] path_list built_in_paths();

// Cuts the rows out of `size` bytes at `text` (which holds size + 1 bytes; the last is
// scratch), in place, and checks them. Returns 0 with list->rows and list->row_count set, and
// `list` owning the row pointers and, for UTF-16, the decoded text the rows lie in; `text`
// stays the caller's until it is handed to list->text (a UTF-16 list's rows do not point into
// it). A refused allocation of a standard container is thrown as std::bad_alloc, with what was
// taken already owned by `list`, which free_path_list() gives back. Returns -1 and
// sets `problem` to what is wrong, worded to follow the list's name: ":17: \"data\\..\\x.txt\"
// has a \"..\" component", or ": holds no paths". Of several problems the one on the lowest
// line is told.
[[nodiscard]] int parse_path_list(char* text, uint64_t size, path_list* list, std::string* problem);

// Reads the list file `file_name` whole, closes it and parses it. Returns 0 with `list`
// owning the file's bytes and the row pointers; free_path_list() gives them back. Returns -1
// with `problem` set to "FILE: problem" (a missing, unreadable, empty or oversized file, or a
// bad row); `list` then owns nothing. Nothing here prints. A refused allocation is thrown as
// std::bad_alloc, with no file open and what was taken owned by `list`: the caller's boundary
// gives it back with free_path_list().
[[nodiscard]] int load_path_list(const char* file_name, path_list* list, std::string* problem);

// Gives back what a loaded list owns and leaves `list` empty; the built-in table owns nothing.
void free_path_list(path_list* list);
