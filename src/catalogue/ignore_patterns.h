#pragma once
// The files of a folder that are no game's: notes, backups, what the file manager leaves
// behind. --check leaves them out of its report of files a run would leave out, so that a mod
// folder can pass the check with them in it; there the patterns never remove a row: a file
// that a row names is packed whatever matches it. A folder given as the list (--paths DIR)
// makes no row of a file they match.
//
// Patterns come from `.patchignore` at the top of the folder, one a line, and from a few built
// in (*~, Thumbs.db, desktop.ini, .DS_Store, .patchignore, and for a mod folder *.bak), which
// apply with or without the file. A listed folder is a copy of the game's data, whose own
// inventory holds .bak files, so there *.bak is no built-in pattern. A line is a pattern in the
// form gitignore gives it, as far as a modder needs it:
// - `#` at the start makes a comment; blank lines are skipped; spaces at the end are dropped;
//   a CR before the line end goes with it, and a UTF-8 byte-order mark at the start is skipped.
// - `*` matches any run of characters within one name, `?` one character; `**` is `*`.
// - A pattern without a `/` (but for one at its end) matches a name at any depth: `*.txt`
//   matches notes.txt and docs/a/readme.txt.
// - A pattern with a `/` at its start or in its middle matches from the top of the folder:
//   `/notes.txt` only that file, `docs/*.txt` only files right in docs.
// - A `/` at the end matches folders only, and so every file below them: `work/`.
// - Letter case is ignored on every host, as Windows ignores it.
// `\` in a pattern is a folder separator too, as in the rows. Negation (`!`) and character
// classes are not supported; such a line matches those characters literally.
//
// Matching costs at most the pattern's length times the name's, for each pattern and each
// folder of a path; patterns are at most max_pattern_length bytes, and a file holds at most
// max_pattern_count of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* ignore_file_name = ".patchignore";
constexpr size_t max_pattern_length = 1024;
constexpr size_t max_pattern_count = 10000;

struct ignore_pattern {
    std::string text;    // as written, for messages
    std::string folded;  // what is matched: letter case folded, `\` made `/`, the ends cut
    bool is_anchored;    // matches from the top of the folder only
    bool is_folder_only; // ends in `/`: matches folders (and what they hold) only
    uint32_t line;       // its line in .patchignore; 0 = built in
};

// Reads `.patchignore` in `folder` (nullptr = the working folder), when there is one, after the
// built-in patterns, *.bak among them when `is_mod_folder`. Returns 0 with the patterns in
// `patterns`; -1 with `problem` set ("FILE: problem", such as ".patchignore:3: a pattern longer
// than 1024 bytes") when the file cannot be read or holds something no pattern can be. A
// missing file is no problem.
[[nodiscard]] int load_ignore_patterns(const char* folder, bool is_mod_folder,
                                       std::vector<ignore_pattern>* patterns, std::string* problem);

// Parses the bytes of an ignore file into patterns after the built-in ones, *.bak among them
// when `is_mod_folder`. Returns 0, or -1 with `problem` worded to follow the file's name
// (":3: ...").
[[nodiscard]] int parse_ignore_patterns(const std::string& text, bool is_mod_folder,
                                        std::vector<ignore_pattern>* patterns,
                                        std::string* problem);

// The first pattern that matches `path`, a file's path relative to the working folder with `/`
// or `\` between its components; nullptr when none does.
[[nodiscard]] const ignore_pattern* matching_pattern(const std::vector<ignore_pattern>& patterns,
                                                     const std::string& path);

// How a pattern is named in a report: "\"*.txt\" (.patchignore line 2)" or "\"*.bak\" (built
// in)".
[[nodiscard]] std::string describe_pattern(const ignore_pattern& pattern);
