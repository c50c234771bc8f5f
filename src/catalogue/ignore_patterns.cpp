#include "ignore_patterns.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <utility>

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

// The bits of one name's bytes: for each byte value the name holds, a row of bits, one a
// position, set where the name holds that byte. A run between two stars is sought through them
// 64 positions at a time. Built for a name the first time a run is sought in it.
struct name_bits {
    bool is_built;
    std::vector<uint16_t> row_of;    // by byte value: 1 + its row; 0 = the name does not hold it
    std::vector<uint16_t> row_count; // by row: how often the name holds its byte
    size_t row_size;                 // words a row: ceil(name length / 64)
    std::vector<uint64_t> words;     // the rows, one after another
};

void build_bits(std::string_view name, name_bits* bits) {
    bits->is_built = true;
    bits->row_of.assign(256, 0);
    bits->row_size = (name.size() + 63) / 64;
    bits->row_count.clear();
    for (const char c : name) {
        uint16_t& row = bits->row_of[static_cast<unsigned char>(c)];
        if (row == 0) {
            bits->row_count.push_back(0);
            row = static_cast<uint16_t>(bits->row_count.size());
        }
        ++bits->row_count[row - 1u];
    }
    bits->words.assign(bits->row_count.size() * bits->row_size, 0);
    for (size_t i = 0; i < name.size(); ++i) {
        const size_t row = bits->row_of[static_cast<unsigned char>(name[i])] - 1u;
        bits->words[row * bits->row_size + i / 64] |= uint64_t{1} << (i % 64);
    }
}

// The 64 bits of row `row` from position `at` on; 0 past the name's end.
uint64_t bits_from(const name_bits& bits, size_t row, size_t at) {
    const uint64_t* words = bits.words.data() + row * bits.row_size;
    const size_t word = at / 64;
    const unsigned shift = at % 64;
    const uint64_t low = word < bits.row_size ? words[word] >> shift : 0;
    const uint64_t high =
        shift != 0 && word + 1 < bits.row_size ? words[word + 1] << (64 - shift) : 0;
    return low | high;
}

// Where `run` (bytes between two stars, '?' any byte) first occurs in the name of `bits`,
// beginning at `from` or later and ending by `end`; npos when it does not. The starts are
// tried 64 at a time: a start stays while each byte of the run is found at its distance from
// it. The byte the name holds least often goes first, as it leaves the fewest starts; then the
// positions in `checks`' order, the run's rarest bytes first, so that a run that is mostly one
// byte is told apart by the bytes that make it differ. A run of m bytes costs m look-ups, then
// at most m word steps for each 64 positions of the name.
size_t find_run(const name_bits& bits, std::string_view run, const std::vector<uint32_t>& checks,
                size_t from, size_t end) {
    if (end < run.size() || from > end - run.size()) {
        return std::string_view::npos;
    }
    size_t rarest = run.size(); // where in the run; run.size() = none, all '?'
    uint16_t rarest_count = 0;
    for (size_t k = 0; k < checks.size(); ++k) {
        const size_t j = checks[k];
        if (k != 0 && run[j] == run[checks[k - 1]]) {
            continue; // a byte's positions stand together: its count is known
        }
        const uint16_t row = bits.row_of[static_cast<unsigned char>(run[j])];
        if (row == 0) {
            return std::string_view::npos; // a byte the name does not hold
        }
        if (rarest == run.size() || bits.row_count[row - 1u] < rarest_count) {
            rarest = j;
            rarest_count = bits.row_count[row - 1u];
        }
    }
    const size_t last = end - run.size(); // the last start at which the run fits
    for (size_t word = from / 64; word <= last / 64; ++word) {
        uint64_t starts = ~uint64_t{0};
        if (word == from / 64) {
            starts &= ~uint64_t{0} << (from % 64);
        }
        if (word == last / 64 && last % 64 != 63) {
            starts &= (uint64_t{1} << (last % 64 + 1)) - 1;
        }
        if (rarest != run.size()) {
            starts &= bits_from(bits, bits.row_of[static_cast<unsigned char>(run[rarest])] - 1u,
                                word * 64 + rarest);
        }
        for (size_t k = 0; k < checks.size() && starts != 0; ++k) {
            const size_t j = checks[k];
            if (j != rarest) {
                starts &= bits_from(bits, bits.row_of[static_cast<unsigned char>(run[j])] - 1u,
                                    word * 64 + j);
            }
        }
        if (starts != 0) {
            return word * 64 + static_cast<size_t>(std::countr_zero(starts));
        }
    }
    return std::string_view::npos;
}

// The positions of `run` but those of '?', grouped by byte, the groups of the bytes the run
// holds least often first: find_run()'s order.
std::vector<uint32_t> check_order(std::string_view run) {
    uint32_t counts[256] = {};
    for (const char c : run) {
        ++counts[static_cast<unsigned char>(c)];
    }
    std::vector<uint32_t> order;
    for (size_t j = 0; j < run.size(); ++j) {
        if (run[j] != '?') {
            order.push_back(static_cast<uint32_t>(j));
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const auto x = static_cast<unsigned char>(run[a]);
        const auto y = static_cast<unsigned char>(run[b]);
        return counts[x] != counts[y] ? counts[x] < counts[y] : x < y;
    });
    return order;
}

// Whether `text` is `run` ('?' any byte), both of one length. Compared from the end: the run
// after a part's last star is held against a name's end, where names differ most (their digits
// and extensions), so that a name that shares a long beginning with it costs no more.
bool is_run(std::string_view run, std::string_view text) {
    for (size_t i = run.size(); i-- > 0;) {
        if (run[i] != '?' && run[i] != text[i]) {
            return false;
        }
    }
    return true;
}

// Whether one name (folded, no '/') matches one part of a pattern: its first run at the start,
// its last at the end, and each run between where it first fits after the one before, as
// taking the leftmost place leaves the most room for those after it. So the name is passed
// once, whatever the stars: the runs at the ends cost their length, and those between cost
// what find_run() says.
bool matches_part(const pattern_part& part, std::string_view name, name_bits* bits) {
    const std::vector<std::string>& runs = part.runs;
    if (runs.size() == 1) {
        return name.size() == runs[0].size() && is_run(runs[0], name);
    }
    if (name.size() < part.fixed_size) {
        return false;
    }
    const std::string& head = runs.front();
    const std::string& tail = runs.back();
    if (!is_run(head, name.substr(0, head.size())) ||
        !is_run(tail, name.substr(name.size() - tail.size()))) {
        return false;
    }
    size_t at = head.size();
    const size_t end = name.size() - tail.size();
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
        if (!bits->is_built) {
            build_bits(name, bits);
        }
        const size_t found = find_run(*bits, runs[i], part.checks[i], at, end);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + runs[i].size();
    }
    return true;
}

// The first of the patterns before `before` that matches the folder or file whose path has the
// `count` names `names`, by that path itself (not by a folder it lies in); no_ignore_pattern
// when none does. Each pattern is tried once: one not anchored on the last name, one anchored
// part by part on the names, one a name, when it has as many parts as the path has names. So
// the cost is at most the patterns' total length (max_patterns_size) times ceil(n / 64) word
// steps, n the longest name, and one pass over each name whose bits a run is sought in.
uint32_t own_verdict(const std::vector<ignore_pattern>& patterns, const std::string_view* names,
                     size_t count, bool is_file, uint32_t before) {
    name_bits last_bits{};                // the last name's
    std::vector<name_bits> anchored_bits; // each name's, for the anchored patterns
    const size_t end = std::min<size_t>(before, patterns.size());
    for (size_t i = 0; i < end; ++i) {
        const ignore_pattern& pattern = patterns[i];
        if (is_file && pattern.is_folder_only) {
            continue;
        }
        if (!pattern.is_anchored) {
            if (matches_part(pattern.parts[0], names[count - 1], &last_bits)) {
                return static_cast<uint32_t>(i);
            }
            continue;
        }
        if (pattern.parts.size() != count) {
            continue;
        }
        anchored_bits.resize(count);
        size_t k = 0;
        while (k < count && matches_part(pattern.parts[k], names[k], &anchored_bits[k])) {
            ++k;
        }
        if (k == count) {
            return static_cast<uint32_t>(i);
        }
    }
    return no_ignore_pattern;
}

// The node of the folder whose path is the first `count` names of `names`, lying in `parent`:
// matched and kept the first time it is met, its verdict the first pattern that matches it or
// the folder it lies in.
uint32_t folder_node(ignore_set* set, uint32_t parent, const std::string_view* names,
                     size_t count) {
    const auto [node, is_new] =
        set->folder_nodes.try_emplace({parent, std::string(names[count - 1])},
                                      static_cast<uint32_t>(set->folder_verdicts.size()));
    if (is_new) {
        const uint32_t above = set->folder_verdicts[parent];
        set->folder_verdicts.push_back(
            std::min(above, own_verdict(set->patterns, names, count, false, above)));
    }
    return node->second;
}

// A pattern as written on `line`: its ends cut, its form noted.
ignore_pattern new_pattern(std::string_view text, uint32_t line) {
    ignore_pattern pattern{std::string(text), fold_path(text), false, false, line, {}};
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
    for (size_t start = 0;;) {
        const size_t slash = folded.find('/', start);
        const std::string_view text_part = std::string_view(folded).substr(
            start, slash == std::string::npos ? slash : slash - start);
        pattern_part part{{}, 0, {}};
        for (size_t run_start = 0;;) {
            const size_t star = text_part.find('*', run_start);
            part.runs.emplace_back(text_part.substr(
                run_start, star == std::string_view::npos ? star : star - run_start));
            part.fixed_size += part.runs.back().size();
            part.checks.push_back(check_order(part.runs.back()));
            if (star == std::string_view::npos) {
                break;
            }
            run_start = star + 1;
        }
        pattern.parts.push_back(std::move(part));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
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

int parse_ignore_patterns(const std::string& text, bool is_mod_folder, ignore_set* set,
                          std::string* problem) {
    *set = {};
    set->folder_verdicts.push_back(no_ignore_pattern); // the top, which no pattern names
    std::vector<ignore_pattern>& patterns = set->patterns;
    if (is_mod_folder) {
        patterns.push_back(new_pattern(backup_pattern, 0));
    }
    for (const char* built_in : built_in_patterns) {
        patterns.push_back(new_pattern(built_in, 0));
    }
    const size_t built_in_count = patterns.size();
    size_t patterns_size = 0;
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
        if (patterns.size() >= max_pattern_count + built_in_count) {
            *problem = ": has more than 10000 patterns";
            return -1;
        }
        patterns_size += pattern.size();
        if (patterns_size > max_patterns_size) {
            *problem = ": has more than 65536 bytes of patterns";
            return -1;
        }
        patterns.push_back(new_pattern(pattern, line));
        if (patterns.back().folded.empty()) {
            patterns.pop_back(); // "/" alone would name the folder itself: nothing to leave out
        }
    }
    return 0;
}

int load_ignore_patterns(const char* folder, bool is_mod_folder, ignore_set* set,
                         std::string* problem) {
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
    if (parse_ignore_patterns(text, is_mod_folder, set, &what) != 0) {
        *problem = shown_name(name) + what;
        return -1;
    }
    return 0;
}

const ignore_pattern* matching_pattern(ignore_set* set, const std::string& path) {
    if (set->folder_verdicts.empty()) {
        set->folder_verdicts.push_back(no_ignore_pattern); // a set that no file was read into
    }
    const std::string folded = fold_path(path);
    std::vector<std::string_view> names;
    for (size_t start = 0;;) {
        const size_t slash = folded.find('/', start);
        names.push_back(std::string_view(folded).substr(
            start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    uint32_t node = 0; // the top
    for (size_t count = 1; count < names.size(); ++count) {
        node = folder_node(set, node, names.data(), count);
    }
    const uint32_t above = set->folder_verdicts[node];
    const uint32_t verdict =
        std::min(above, own_verdict(set->patterns, names.data(), names.size(), true, above));
    return verdict == no_ignore_pattern ? nullptr : &set->patterns[verdict];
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
