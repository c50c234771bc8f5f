// Checks the table embedded in the program against the shipped table's figures. The figures are
// written once, in src/catalogue/master_paths_facts.txt (PATCHMAKER_TABLE_FACTS), which
// tools/check_master_paths.py checks the list file against too; both measure each figure by
// the same definition, so a fact that one of them measures differently fails here or there.
// The rules that every list keeps are checked by the build (embed_path_list) on the list file.
#include "master_paths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_facts.h"
#include "test_data.h"

namespace {

using facts = std::map<std::string, std::string>;

// Built from the embedded array on the first call; every later call returns that same vector.
const std::vector<std::string>& table() {
    static const std::vector<std::string> rows(master_paths, master_paths + master_path_count);
    return rows;
}

// Folds a to z into capitals and keeps every other byte, which is the reverse of lower_ascii. '_'
// (0x5F) sorts after the capitals but before the small letters, so folding up and folding down can
// order the same two rows differently.
std::string fold_up(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The identity key. It lets reversed_around compare raw bytes through the same function-pointer
// type as fold_up.
std::string raw(std::string text) {
    return text;
}

// Only ASCII letters and digits count. A backslash, a space or a byte above 127 counts as a mark
// in measure_names.
bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Splits at each backslash, starting from one empty part. "a\b" gives {"a","b"}, a row with no
// backslash gives itself, and "" gives {""}. A leading, trailing or doubled backslash gives an
// empty part.
std::vector<std::string> components(const std::string& row) {
    std::vector<std::string> parts(1);
    for (char c : row) {
        if (c == '\\') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// The members of a set in byte order, separated by single blanks.
std::string joined(const std::set<std::string>& members) {
    std::string text;
    for (const std::string& member : members) {
        text += (text.empty() ? "" : " ") + member;
    }
    return text;
}

// Only ASCII letters decide the answer. The returned phrase becomes part of a fact name in
// measure_names, such as "file names in mixed case".
std::string name_case(const std::string& name) {
    const bool has_upper =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool has_lower =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (has_upper && has_lower) {
        return "in mixed case";
    }
    return has_upper ? "in upper case" : has_lower ? "in lower case" : "without letters";
}

// The indices whose removal leaves the other rows strictly ascending with letter case ignored,
// judged at the first pair that does not ascend (a second such row would leave none).
std::vector<size_t> rows_out_of_place(const std::vector<std::string>& rows) {
    std::vector<std::string> keys;
    // The keys are folded to lower case, so "A" and "a" compare as equal.
    std::transform(rows.begin(), rows.end(), std::back_inserter(keys), lower_ascii);
    size_t first_break = 0;
    // Stops at the first pair that does not strictly ascend; an equal pair counts as a break
    // because of >=. Since i starts at 1, a first_break of 0 means no break was found.
    for (size_t i = 1; i < keys.size() && first_break == 0; ++i) {
        first_break = keys[i - 1] >= keys[i] ? i : 0;
    }
    std::vector<size_t> found;
    if (first_break == 0) {
        return found;
    }
    // Only the two rows of the first break can be the stray. For keys a c b d the break is at i=2.
    // Dropping index 1 leaves a b d and dropping index 2 leaves a c d; both ascend, so both
    // indices are returned.
    for (size_t candidate : {first_break - 1, first_break}) {
        std::vector<std::string> rest = keys;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(candidate));
        // adjacent_find with greater_equal finds the first pair that does not strictly ascend;
        // end() means the rest strictly ascends.
        if (std::adjacent_find(rest.begin(), rest.end(), std::greater_equal<>()) == rest.end()) {
            found.push_back(candidate);
        }
    }
    return found;
}

// Which of the pairs before and after rows[index] the order reverses.
std::string reversed_around(const std::vector<std::string>& rows, size_t index,
                            std::string (*order_key)(std::string)) {
    // The first and last rows lack one neighbour, and that missing side counts as not reversed.
    const bool before = index > 0 && order_key(rows[index - 1]) > order_key(rows[index]);
    const bool after =
        index + 1 < rows.size() && order_key(rows[index]) > order_key(rows[index + 1]);
    return before ? (after ? "both" : "before") : (after ? "after" : "neither");
}

// `rows` must not be empty: begin(), rbegin() and front() are used without a check. emplace keeps
// the earliest index for each length. `named` counts exact spellings, so a count above 1 shows a
// duplicate row.
void measure_rows(const std::vector<std::string>& rows, facts& m) {
    std::map<size_t, int64_t> lengths;
    std::map<size_t, int64_t> lengths_with_directory;
    std::map<size_t, size_t> first_of_length;
    std::map<std::string, int64_t> named;
    int64_t bytes = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        ++lengths[row.size()];
        // The bool adds 1 for a row holding a backslash and 0 otherwise.
        lengths_with_directory[row.size()] += row.find('\\') != std::string::npos;
        first_of_length.emplace(row.size(), i);
        ++named[row];
        bytes += static_cast<int64_t>(row.size());
        m["row " + std::to_string(i)] = row;
    }
    m["rows"] = std::to_string(rows.size());
    m["bytes of text"] = std::to_string(bytes);
    m["shortest row"] = std::to_string(lengths.begin()->first);
    m["longest row"] = std::to_string(lengths.rbegin()->first);
    int64_t top = 0;
    for (const auto& [length, count] : lengths) {
        const std::string of = "rows of " + std::to_string(length) + " bytes";
        m[of] = std::to_string(count);
        m[of + " with a directory"] = std::to_string(lengths_with_directory[length]);
        m["first row of " + std::to_string(length) + " bytes"] =
            std::to_string(first_of_length[length]);
        top = std::max(top, count);
    }
    std::string most_frequent;
    // Every length that ties for the top is listed in ascending order. If lengths 12 and 14 both
    // occur 30 times and no length occurs more often, the value is "12 14".
    for (const auto& [length, count] : lengths) {
        if (count == top) {
            most_frequent += (most_frequent.empty() ? "" : " ") + std::to_string(length);
        }
    }
    m["most frequent lengths"] = most_frequent;
    for (const auto& [row, count] : named) {
        m["rows named " + row] = std::to_string(count);
    }
    const std::vector<std::string> first = components(rows.front());
    // Empty when the first row has no backslash.
    m["top-level directory of the first row"] = first.size() > 1 ? first.front() : "";
}

// "rows out of place" is empty when the rows ascend, and otherwise holds one or two indices. The
// stray-row figures are written only when there is exactly one. `place` counts the other rows
// whose folded key is smaller, which is the index the stray row would take once sorted.
void measure_order(const std::vector<std::string>& rows, facts& m) {
    const std::vector<size_t> out_of_place = rows_out_of_place(rows);
    std::string indices;
    for (size_t index : out_of_place) {
        indices += (indices.empty() ? "" : " ") + std::to_string(index);
    }
    m["rows out of place"] = indices;
    if (out_of_place.size() == 1) {
        const size_t stray = out_of_place.front();
        const std::string key = lower_ascii(rows[stray]);
        int64_t place = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            place += i != stray && lower_ascii(rows[i]) < key;
        }
        m["sorted place of the row out of place"] = std::to_string(place);
        m["pairs around the row out of place reversed by folding up"] =
            reversed_around(rows, stray, fold_up);
        m["pairs around the row out of place reversed by raw bytes"] =
            reversed_around(rows, stray, raw);
    }
    int64_t by_folding_up = 0;
    int64_t by_raw_bytes = 0;
    // Strictly greater only: equal neighbours count as reversed under neither order.
    for (size_t i = 1; i < rows.size(); ++i) {
        by_folding_up += fold_up(rows[i - 1]) > fold_up(rows[i]);
        by_raw_bytes += rows[i - 1] > rows[i];
    }
    m["neighbours reversed by folding up"] = std::to_string(by_folding_up);
    m["neighbours reversed by raw bytes"] = std::to_string(by_raw_bytes);
}

// Folders are keyed by their lower-case path, so different spellings of one folder merge;
// spelled_children keeps the spellings. For "Art\Work\a.frm", below["art"] and below["art\work"]
// each go up by one, children["art"] gets "work" (spelled "Work"), and files["art\work"] goes up
// by one.
void measure_directories(const std::vector<std::string>& rows, facts& m) {
    std::map<size_t, int64_t> backslashes;
    std::map<std::string, int64_t> below;
    std::map<std::string, std::set<std::string>> children;
    std::map<std::string, std::set<std::string>> spelled_children;
    std::map<std::string, int64_t> files;
    for (const std::string& row : rows) {
        const std::vector<std::string> parts = components(row);
        const std::vector<std::string> folded = components(lower_ascii(row));
        // Parts minus one is the row's count of backslashes.
        ++backslashes[parts.size() - 1];
        std::string dir;
        for (size_t depth = 1; depth < parts.size(); ++depth) {
            dir += (depth == 1 ? "" : "\\") + folded[depth - 1];
            ++below[dir];
            if (depth + 1 < parts.size()) {
                children[dir].insert(folded[depth]);
                spelled_children[dir].insert(parts[depth]);
            }
        }
        if (parts.size() > 1) {
            ++files[dir];
        }
    }
    for (const auto& [count, rows_with] : backslashes) {
        m["rows with " + std::to_string(count) + " backslashes"] = std::to_string(rows_with);
    }
    // The count of distinct folders after folding to lower case.
    m["directories"] = std::to_string(below.size());
    for (const auto& [dir, count] : below) {
        m["directory " + dir] = "present";
        m["rows below " + dir] = std::to_string(count);
        m["files directly in " + dir] = std::to_string(files[dir]);
        m["sub-directories of " + dir] = joined(children[dir]);
        m["sub-directory count of " + dir] = std::to_string(children[dir].size());
        std::set<std::string> capitalised;
        // A spelling counts as capitalised when lower_ascii changes it.
        for (const std::string& spelled : spelled_children[dir]) {
            if (lower_ascii(spelled) != spelled) {
                capitalised.insert(spelled);
            }
        }
        m["sub-directories of " + dir + " spelled with capitals"] = joined(capitalised);
        int64_t levels = 0;
        const auto depth_of = [](const std::string& path) {
            return static_cast<int64_t>(std::count(path.begin(), path.end(), '\\'));
        };
        for (const auto& [other, other_count] : below) {
            // The trailing backslash keeps "art" from matching a folder such as "artwork".
            if (other.rfind(dir + "\\", 0) == 0) {
                levels = std::max(levels, depth_of(other) - depth_of(dir));
            }
        }
        m["directory levels below " + dir] = std::to_string(levels);
    }
}

// The name is the last component of the row. Extensions are counted folded and, separately, as
// written. A name ending in '.' has an empty extension, and ".x" has the extension "x".
void measure_names(const std::vector<std::string>& rows, facts& m) {
    std::map<std::string, int64_t> cases;
    std::map<std::string, int64_t> spellings;
    std::map<std::string, int64_t> extensions;
    int64_t two_periods = 0;
    int64_t more_periods = 0;
    int64_t without_extension = 0;
    std::map<char, int64_t> marks;
    int64_t both_parentheses = 0;
    for (const std::string& row : rows) {
        const std::string name = components(row).back();
        ++cases[name_case(name)];
        const auto periods = std::count(name.begin(), name.end(), '.');
        two_periods += periods == 2;
        more_periods += periods > 2;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) {
            ++without_extension;
        } else {
            ++spellings[name.substr(dot + 1)];
            ++extensions[lower_ascii(name.substr(dot + 1))];
        }
        std::set<char> seen;
        // `seen` makes each mark count once per row, not once per occurrence. The whole row is
        // scanned, so the backslash of any row with a folder counts too.
        for (char c : row) {
            if (!is_letter_or_digit(c) && seen.insert(c).second) {
                ++marks[c];
            }
        }
        // Both parentheses may appear anywhere in the row, not only in the file name.
        both_parentheses += seen.count('(') && seen.count(')');
    }
    for (const auto& [which, count] : cases) {
        m["file names " + which] = std::to_string(count);
    }
    m["file names with two periods"] = std::to_string(two_periods);
    m["file names with more than two periods"] = std::to_string(more_periods);
    m["rows without extension"] = std::to_string(without_extension);
    std::set<std::string> extension_set;
    for (const auto& [extension, count] : extensions) {
        m["rows with extension " + extension] = std::to_string(count);
        extension_set.insert(extension);
    }
    m["extensions"] = joined(extension_set);
    for (const auto& [spelling, count] : spellings) {
        m["rows with extension written " + spelling] = std::to_string(count);
    }
    for (const auto& [mark, count] : marks) {
        m[std::string("rows containing '") + mark + "'"] = std::to_string(count);
    }
    m["rows containing both parentheses"] = std::to_string(both_parentheses);
}

// Every figure the facts file may name, as the text it is written in there.
facts measure(const std::vector<std::string>& rows) {
    // Each pass writes its figures into the same map under their fact names.
    facts m;
    measure_rows(rows, m);
    measure_order(rows, m);
    measure_directories(rows, m);
    measure_names(rows, m);
    return m;
}

TEST(MasterPaths, EmbeddedTableHasEveryFigureOfTheShippedTable) {
    const std::vector<table_fact> expected = read_table_facts(PATCHMAKER_TABLE_FACTS);
    // The assert stops the test, because an empty list would otherwise pass without checking
    // anything.
    ASSERT_FALSE(expected.empty()) << "no facts in " << PATCHMAKER_TABLE_FACTS;
    const facts measured = measure(table());
    for (const table_fact& f : expected) {
        SCOPED_TRACE("master_paths_facts.txt:" + std::to_string(f.line));
        const auto found = measured.find(f.name);
        // A figure the passes never write is compared as "(not measured)", so the failure shows a
        // readable value. Measured figures that the facts file does not name are not checked.
        EXPECT_EQ(found == measured.end() ? "(not measured)" : found->second, f.value) << f.name;
    }
}

} // namespace
