#pragma once
// A path list made from a folder (--paths DIR): every regular file below DIR, such as an
// unpacked copy of the game's data, becomes a row, relative to DIR, with backslashes between
// its components. So the list of one's own copy of the game is one command, with nothing to
// count or cut by hand, on every host.
//
// The rows are ordered as the built-in table is: byte by byte with ASCII capitals made small
// (so `_` and `\` sort below the letters), and rows equal that way by their own bytes. The
// order is the same on every host and every file system, whatever order the folder lists.
//
// A folder's rows are its files that nothing below names:
// - Files at the top of DIR named like the run's own outputs (in any letter case): they are
//   what an earlier run left there, and are skipped without a word.
// - Files that DIR's ignore patterns match: what editors and file managers leave behind, which
//   no game holds, and what DIR's own .patchignore names (see ignore_patterns.h; *.bak is no
//   built-in pattern here, as the game's own data holds such files).
// - Files whose names no row can hold (not ASCII, a Windows device name, a backslash inside a
//   name on POSIX, ...), each judged by the name rules directly, so that every one of them is
//   found in one listing.
// What is left out is handed back for tell_left_out(). The rows left must then keep the rules
// that concern two rows: one that repeats another with letter case ignored, or names a folder
// that another row lies in, stops the load, told by its path.

#include <cstddef>
#include <string>
#include <vector>

#include "ignore_patterns.h"
#include "path_list.h"

// A file of the folder whose name no row can hold.
struct refused_file {
    std::string path;    // the file as the host reaches it: the folder as given, then its path
                         // below the folder, one kind of separator on each host
    std::string row;     // the row it would be; "" when its name holds a backslash
    std::string problem; // why, worded to follow "the name": "has the character \"ç\" (not
                         // ASCII) at position 10"
};

// A file of the folder that a pattern matches.
struct ignored_file {
    std::string path; // as refused_file's
    size_t pattern;   // its pattern's index in folder_left_out::patterns.patterns
};

// What a folder's rows leave out, in the rows' order, and the patterns that judged.
struct folder_left_out {
    ignore_set patterns; // built in, then those of the folder's .patchignore
    std::vector<ignored_file> ignored;
    std::vector<refused_file> refused;
};

// Makes a list of the files below the folder `folder`, skipping those at its top named like
// one of `skipped` (letter case ignored) and leaving out those described above into
// `left_out`. Returns 0 with `list` owning its rows (free_path_list() gives them back); -1
// with `problem` set, such as "game/.patchignore:3: has a NUL byte",
// "game/data/ai.txt: \"data\\ai.txt\" repeats \"data\\AI.TXT\" with letter case ignored" or
// "game: holds no files"; `left_out` then holds what was left out before the problem was met.
// Prints nothing. A refused allocation of the standard containers throws std::bad_alloc, which
// the caller meets.
[[nodiscard]] int load_folder_list(const char* folder, const char* const* skipped,
                                   size_t skipped_count, path_list* list, folder_left_out* left_out,
                                   std::string* problem);

// Tells on standard error, as notices of the newer forms, what load_folder_list() left out of
// the rows of `folder`: how many files the patterns matched and by which pattern (with
// `lists_ignored`, each file with its pattern instead), then each file whose name no row can
// hold, by its path and the row it would be. Prints nothing when nothing was left out.
void tell_left_out(const char* folder, const folder_left_out& left_out, bool lists_ignored);
