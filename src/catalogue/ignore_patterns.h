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
// The cost of matching is bounded by the patterns, whatever the folder holds. Each pattern is
// cut once, when read, into its parts (between '/') and each part into the runs of bytes between
// its stars. A name of n bytes is matched against a part in one pass: the run before the first
// star at its start, the run after the last at its end, and each run between where it first
// fits, sought through the bits of the name's bytes 64 positions a word; so a part costs at most
// its length times ceil(n / 64) word steps, however many stars it has. Each folder is matched
// once, by its own path, and its verdict serves every file and folder below it; each file is
// matched once, by its own path, against only the patterns before its folder's verdict. One
// folder or file thus costs at most the patterns' total length times ceil(n / 64) word steps
// (n its longest name), one pass over each of its names to take their bits, and a lookup by
// name for each folder it lies in. The patterns hold at most max_patterns_size bytes together:
// with names of up to 255 bytes, one folder or file costs at most 262,144 word steps, and a
// folder tree of F files and folders F times that, however the patterns and the names are made.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

constexpr const char* ignore_file_name = ".patchignore";
constexpr size_t max_pattern_length = 1024;
constexpr size_t max_pattern_count = 10000;
// The bytes of all the patterns of a file together (comments, blank lines and the spaces cut
// from line ends not counted): what bounds the cost of matching one name.
constexpr size_t max_patterns_size = 65536;

// One part of a pattern (what lies between two '/'), cut at its stars.
struct pattern_part {
    std::vector<std::string> runs; // the bytes between its stars, in order: the first before
                                   // the first star, the last after the last star ("" when the
                                   // part begins or ends with one); one run when it has none
    size_t fixed_size;             // the bytes of its runs together: the least a name holds
    std::vector<std::vector<uint32_t>> checks; // for each run, its positions but those of '?',
                                               // those of the bytes the run holds least often
                                               // first: the order a search tests them in
};

struct ignore_pattern {
    std::string text;    // as written, for messages
    std::string folded;  // what is matched: letter case folded, `\` made `/`, the ends cut
    bool is_anchored;    // matches from the top of the folder only
    bool is_folder_only; // ends in `/`: matches folders (and what they hold) only
    uint32_t line;       // its line in .patchignore; 0 = built in
    std::vector<pattern_part> parts; // `folded` cut at its '/' (one part unless anchored)
};

// The patterns of a folder, and what matching has learnt so far: the verdict of every folder
// met, so that each folder is matched once. The folders form a tree below the top (node 0),
// each node known by its parent's node and its own name, letter case folded.
struct ignore_set {
    std::vector<ignore_pattern> patterns; // built in first, then the file's, in its order
    std::map<std::pair<uint32_t, std::string>, uint32_t> folder_nodes; // (parent, name) -> node
    std::vector<uint32_t> folder_verdicts; // by node: the first pattern that matches the folder
                                           // or one it lies in; no_ignore_pattern = none
};

constexpr uint32_t no_ignore_pattern = UINT32_MAX;

// Reads `.patchignore` in `folder` (nullptr = the working folder), when there is one, after the
// built-in patterns, *.bak among them when `is_mod_folder`. Returns 0 with the patterns in
// `set`, which has matched nothing yet; -1 with `problem` set ("FILE: problem", such as
// ".patchignore:3: has a pattern longer than 1024 bytes" or ".patchignore: has more than 65536
// bytes of patterns") when the file cannot be read, holds something no pattern can be, or
// passes a limit above. A missing file is no problem.
[[nodiscard]] int load_ignore_patterns(const char* folder, bool is_mod_folder, ignore_set* set,
                                       std::string* problem);

// Parses the bytes of an ignore file into patterns after the built-in ones, *.bak among them
// when `is_mod_folder`. Returns 0, or -1 with `problem` worded to follow the file's name
// (":3: ..." or ": ...").
[[nodiscard]] int parse_ignore_patterns(const std::string& text, bool is_mod_folder,
                                        ignore_set* set, std::string* problem);

// The first pattern of `set` that matches `path`, a file's path relative to the folder with `/`
// or `\` between its components, or a folder it lies in; nullptr when none does. The verdicts
// of the folders it lies in are kept in `set` for the next call. The pattern is set's own.
[[nodiscard]] const ignore_pattern* matching_pattern(ignore_set* set, const std::string& path);

// How a pattern is named in a report: "\"*.txt\" (.patchignore line 2)" or "\"*.bak\" (built
// in)".
[[nodiscard]] std::string describe_pattern(const ignore_pattern& pattern);
