#include "ignore_patterns.h"

#include <string_view>

#include "path_name.h"
#include "platform.h"

namespace {

// The patterns every folder gets: what editors and file managers leave in a folder, which no
// game holds. A mod folder's backups are the modder's own too, but the game's data holds .bak
// files of its own.
constexpr const char* built_in_patterns[] = {"*~", "Thumbs.db", "desktop.ini", ".DS_Store",
                                             ignore_file_name};
constexpr const char* backup_pattern = "*.bak";

// An ignore file is a short text; a larger one is surely something else.
constexpr uint64_t max_ignore_file_size = uint64_t{1} << 20;

// Whether one name (no '/') matches one part of a pattern (no '/'), both folded. The classic
// walk that goes back only to the last '*': a '*' that is followed by another can only match
// more, so each name byte is passed at most once per '*', and the cost is at most
// pattern length x name length.
bool matches_name(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    size_t star = std::string_view::npos; // the last '*' met
    size_t resume = 0;                    // where the name goes on when that '*' takes one more
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Whether the first components of `path` (folded, '/' between) match an anchored pattern part
// by part: as many components as the pattern has parts.
bool matches_from_top(std::string_view pattern, std::string_view path) {
    for (;;) {
        const size_t pattern_end = pattern.find('/');
        const size_t path_end = path.find('/');
        if (!matches_name(pattern.substr(0, pattern_end), path.substr(0, path_end))) {
            return false;
        }
        if (pattern_end == std::string_view::npos) {
            return path_end == std::string_view::npos;
        }
        if (path_end == std::string_view::npos) {
            return false;
        }
        pattern.remove_prefix(pattern_end + 1);
        path.remove_prefix(path_end + 1);
    }
}

// Whether a pattern matches the file at `path` (folded, '/' between), or a folder it lies in.
bool matches(const ignore_pattern& pattern, std::string_view path) {
    // Each prefix of the path that ends at a component's end: the folders, then the file.
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
        const bool is_file = end == std::string_view::npos;
        if (is_file && pattern.is_folder_only) {
            return false;
        }
        const std::string_view prefix = path.substr(0, is_file ? path.size() : end);
        if (pattern.is_anchored) {
            if (matches_from_top(pattern.folded, prefix)) {
                return true;
            }
        } else {
            const size_t last_slash = prefix.rfind('/');
            const std::string_view name =
                last_slash == std::string_view::npos ? prefix : prefix.substr(last_slash + 1);
            if (matches_name(pattern.folded, name)) {
                return true;
            }
        }
        if (is_file) {
            return false;
        }
    }
}

// A pattern as written on `line`: its ends cut, its form noted.
ignore_pattern new_pattern(std::string_view text, uint32_t line) {
    ignore_pattern pattern{std::string(text), fold_path(text), false, false, line};
    std::string& folded = pattern.folded;
    if (!folded.empty() && folded.back() == '/') {
        pattern.is_folder_only = true;
        folded.pop_back();
    }
    if (!folded.empty() && folded.front() == '/') {
        pattern.is_anchored = true;
        folded.erase(0, 1);
    }
    pattern.is_anchored = pattern.is_anchored || folded.find('/') != std::string::npos;
    // "**" matches what "*" does here, as no '*' crosses a folder: fold the runs, so that a
    // long run costs no more than one.
    std::string compact;
    for (const char c : folded) {
        if (c != '*' || compact.empty() || compact.back() != '*') {
            compact += c;
        }
    }
    folded = compact;
    return pattern;
}

std::string line_problem(uint32_t line, const char* what) {
    std::string problem = ":";
    problem += std::to_string(line);
    problem += ": ";
    problem += what;
    return problem;
}

} // namespace

int parse_ignore_patterns(const std::string& text, bool is_mod_folder,
                          std::vector<ignore_pattern>* patterns, std::string* problem) {
    patterns->clear();
    if (is_mod_folder) {
        patterns->push_back(new_pattern(backup_pattern, 0));
    }
    for (const char* built_in : built_in_patterns) {
        patterns->push_back(new_pattern(built_in, 0));
    }
    const size_t built_in_count = patterns->size();
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
        rest.remove_prefix(3);
    }
    for (uint32_t line = 1; !rest.empty(); ++line) {
        const size_t newline = rest.find('\n');
        std::string_view pattern = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        while (!pattern.empty() && (pattern.back() == '\r' || pattern.back() == ' ')) {
            pattern.remove_suffix(1);
        }
        if (pattern.empty() || pattern[0] == '#') {
            continue;
        }
        if (pattern.find('\0') != std::string_view::npos) {
            *problem = line_problem(line, "has a NUL byte");
            return -1;
        }
        if (pattern.size() > max_pattern_length) {
            *problem = line_problem(line, "has a pattern longer than 1024 bytes");
            return -1;
        }
        if (patterns->size() >= max_pattern_count + built_in_count) {
            *problem = ": has more than 10000 patterns";
            return -1;
        }
        patterns->push_back(new_pattern(pattern, line));
        if (patterns->back().folded.empty()) {
            patterns->pop_back(); // "/" alone would name the folder itself: nothing to leave out
        }
    }
    return 0;
}

int load_ignore_patterns(const char* folder, bool is_mod_folder,
                         std::vector<ignore_pattern>* patterns, std::string* problem) {
    std::string name = folder == nullptr ? "" : folder;
    if (!name.empty() && name.back() != '/' && name.back() != host_separator) {
        name += host_separator;
    }
    name += ignore_file_name;
    std::string text;
    const int fd = open_input(name.c_str());
    if (fd == -1) {
        if (path_kind(name.c_str()) != path_absent) {
            *problem = shown_name(name) + ": cannot be opened as a file";
            return -1;
        }
    } else {
        const int64_t size = seek_fd(fd, 0, seek_from_end);
        int status = size < 0 || seek_fd(fd, 0, seek_from_start) != 0 ? -1 : 0;
        if (status == 0 && static_cast<uint64_t>(size) > max_ignore_file_size) {
            *problem = shown_name(name) + ": is larger than 1 MiB";
            (void)close_fd(fd); // only read from
            return -1;
        }
        if (status == 0) {
            text.resize(static_cast<size_t>(size));
            const int64_t got = read_fd(fd, text.data(), static_cast<uint64_t>(size));
            status = got < 0 ? -1 : 0;
            text.resize(got < 0 ? 0 : static_cast<size_t>(got));
        }
        (void)close_fd(fd); // only read from
        if (status != 0) {
            *problem = shown_name(name) + ": cannot be read";
            return -1;
        }
    }
    std::string what;
    if (parse_ignore_patterns(text, is_mod_folder, patterns, &what) != 0) {
        *problem = shown_name(name) + what;
        return -1;
    }
    return 0;
}

const ignore_pattern* matching_pattern(const std::vector<ignore_pattern>& patterns,
                                       const std::string& path) {
    const std::string folded = fold_path(path);
    for (const ignore_pattern& pattern : patterns) {
        if (matches(pattern, folded)) {
            return &pattern;
        }
    }
    return nullptr;
}

std::string describe_pattern(const ignore_pattern& pattern) {
    // Built by appending: GCC 12 warns of an overlap that cannot happen when a literal is put
    // before a temporary string.
    std::string text = "\"";
    text += printable_name(pattern.text);
    text += "\" (";
    if (pattern.line == 0) {
        text += "built in)";
    } else {
        text += ignore_file_name;
        text += " line " + std::to_string(pattern.line) + ")";
    }
    return text;
}
