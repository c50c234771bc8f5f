// Checks the embedded table itself: every count of the shipped inventory, the rows that the
// rest of the tool and its users rely on, and the rules that any embedded list keeps.
#include "master_paths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_data.h"

namespace {

constexpr uint32_t stray_index = 11168;

const std::vector<std::string>& table() {
    static const std::vector<std::string> rows(master_paths, master_paths + master_path_count);
    return rows;
}

std::string fold_up(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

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

// The folded paths of the directories a row passes through, outermost first.
std::vector<std::string> directories_of(const std::string& row) {
    const std::vector<std::string> parts = components(lower_ascii(row));
    std::vector<std::string> dirs;
    std::string path;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        path += (k == 0 ? "" : "\\") + parts[k];
        dirs.push_back(path);
    }
    return dirs;
}

std::string name_case(const std::string& name) {
    const bool has_upper =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool has_lower =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (has_upper && has_lower) {
        return "mixed";
    }
    return has_upper ? "upper" : has_lower ? "lower" : "no letter";
}

int64_t reversed_neighbours(const std::vector<std::string>& rows,
                            std::string (*order_key)(std::string)) {
    int64_t reversed = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        reversed += order_key(rows[i - 1]) > order_key(rows[i]);
    }
    return reversed;
}

std::string raw(std::string text) {
    return text;
}

// Every count the tests compare, by name.
std::map<std::string, int64_t> measure(const std::vector<std::string>& rows) {
    std::map<std::string, int64_t> counts;
    std::map<size_t, int64_t> lengths;
    std::set<std::string> dirs;
    int64_t bytes = 0;
    int64_t first_longest = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = rows[i];
        const std::vector<std::string> parts = components(row);
        ++counts["rows with " + std::to_string(parts.size() - 1) + " separators"];
        ++lengths[row.size()];
        bytes += static_cast<int64_t>(row.size());
        if (row.size() == 34 && first_longest < 0) {
            first_longest = static_cast<int64_t>(i);
        }
        if (row.size() == 9 && parts.size() > 1) {
            ++counts["rows of 9 bytes with a directory"];
        }
        for (const std::string& dir : directories_of(row)) {
            dirs.insert(dir);
            ++counts["rows below " + dir];
        }
        const std::string& name = parts.back();
        ++counts["file names in " + name_case(name) + " case"];
        const auto periods = std::count(name.begin(), name.end(), '.');
        counts["file names with two periods"] += periods == 2;
        counts["file names with more than two periods"] += periods > 2;
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) {
            ++counts["rows without extension"];
        } else {
            ++counts["extension " + lower_ascii(name.substr(dot + 1))];
            ++counts["extension written " + name.substr(dot + 1)];
        }
        for (char mark : std::string("_#@$- !&()")) {
            counts[std::string("rows containing '") + mark + "'"] +=
                row.find(mark) != std::string::npos;
        }
        counts["rows containing both parentheses"] +=
            row.find('(') != std::string::npos && row.find(')') != std::string::npos;
    }
    counts["rows"] = static_cast<int64_t>(rows.size());
    counts["rows of 9 bytes"] = lengths[9];
    counts["rows of 24 bytes"] = lengths[24];
    counts["rows of 34 bytes"] = lengths[34];
    counts["shortest row"] = static_cast<int64_t>(lengths.begin()->first);
    counts["longest row"] = static_cast<int64_t>(lengths.rbegin()->first);
    counts["first row of 34 bytes"] = first_longest;
    counts["lengths at least as frequent as 24 bytes"] =
        std::count_if(lengths.begin(), lengths.end(),
                      [&](const auto& entry) { return entry.second >= lengths[24]; });
    counts["bytes of text"] = bytes;
    counts["directories"] = static_cast<int64_t>(dirs.size());
    counts["neighbours reversed by folding up"] = reversed_neighbours(rows, fold_up);
    counts["neighbours reversed by raw bytes"] = reversed_neighbours(rows, raw);
    return counts;
}

struct expected_count {
    const char* name;
    int64_t value;
};

const expected_count inventory_counts[] = {
    {"rows", 23120},
    {"rows with 0 separators", 11},
    {"rows with 1 separators", 1724},
    {"rows with 2 separators", 17187},
    {"rows with 3 separators", 4198},
    {"rows of 9 bytes", 11},
    {"rows of 9 bytes with a directory", 0},
    {"shortest row", 9},
    {"longest row", 34},
    {"rows of 34 bytes", 34},
    {"first row of 34 bytes", 20787},
    {"rows of 24 bytes", 6071},
    {"lengths at least as frequent as 24 bytes", 1},
    {"bytes of text", 550974},
    {"directories", 48},
    {"rows below art", 8167},
    {"rows below data", 25},
    {"rows below maps", 242},
    {"rows below premade", 9},
    {"rows below pro", 1},
    {"rows below pro\\scenery", 1},
    {"rows below proto", 7682},
    {"rows below proto\\critters", 484},
    {"rows below proto\\items", 532},
    {"rows below proto\\misc", 51},
    {"rows below proto\\scenery", 1851},
    {"rows below proto\\tiles", 3130},
    {"rows below proto\\tiles\\patterns", 27},
    {"rows below proto\\walls", 1634},
    {"rows below scripts", 1448},
    {"rows below sound", 4562},
    {"rows below sound\\sfx", 1362},
    {"rows below sound\\speech", 3200},
    {"rows below text", 973},
    {"rows below text\\english", 973},
    {"rows below text\\english\\cuts", 138},
    {"rows below text\\english\\dialog", 802},
    {"rows below text\\english\\game", 31},
    {"file names in upper case", 14985},
    {"file names in lower case", 6876},
    {"file names in mixed case", 1233},
    {"file names in no letter case", 26},
    {"file names with two periods", 2},
    {"file names with more than two periods", 0},
    {"rows without extension", 27},
    {"rows containing '_'", 461},
    {"rows containing '#'", 24},
    {"rows containing '@'", 12},
    {"rows containing '$'", 8},
    {"rows containing '-'", 3},
    {"rows containing ' '", 3},
    {"rows containing '!'", 2},
    {"rows containing '&'", 2},
    {"rows containing '('", 1},
    {"rows containing ')'", 1},
    {"rows containing both parentheses", 1},
    {"neighbours reversed by folding up", 11},
    {"neighbours reversed by raw bytes", 636},
};

// Rows per extension with letter case ignored, and per spelling of it.
struct expected_extension {
    const char* extension;
    int64_t rows;
    std::map<std::string, int64_t> spellings;
};

const expected_extension inventory_extensions[] = {
    {"frm", 8071, {{"FRM", 6652}, {"frm", 1419}}},
    {"pro", 7650, {{"pro", 4306}, {"PRO", 3344}}},
    {"acm", 2473, {{"ACM", 2344}, {"acm", 129}}},
    {"int", 1443, {{"int", 1442}, {"INT", 1}}},
    {"txt", 1205, {{"TXT", 1187}, {"txt", 17}, {"Txt", 1}}},
    {"lip", 1029, {{"LIP", 1029}}},
    {"msg", 833, {{"msg", 529}, {"MSG", 304}}},
    {"map", 155, {{"map", 104}, {"MAP", 51}}},
    {"gam", 88, {{"gam", 48}, {"GAM", 40}}},
    {"pal", 48, {{"pal", 35}, {"PAL", 13}}},
    {"lst", 23, {{"LST", 18}, {"lst", 5}}},
    {"mve", 13, {{"mve", 10}, {"MVE", 3}}},
    {"cfg", 12, {{"cfg", 12}}},
    {"sve", 11, {{"sve", 11}}},
    {"rix", 7, {{"rix", 6}, {"RIX", 1}}},
    {"msk", 7, {{"MSK", 7}}},
    {"gcd", 6, {{"GCD", 4}, {"gcd", 2}}},
    {"aaf", 5, {{"AAF", 4}, {"aaf", 1}}},
    {"fon", 5, {{"FON", 5}}},
    {"bio", 3, {{"BIO", 2}, {"bio", 1}}},
    {"lnk", 2, {{"lnk", 2}}},
    {"ref", 1, {{"REF", 1}}},
    {"lbm", 1, {{"LBM", 1}}},
    {"com", 1, {{"COM", 1}}},
    {"bak", 1, {{"BAK", 1}}},
};

TEST(MasterPaths, CountsMatchTheInventory) {
    const std::map<std::string, int64_t> counts = measure(table());
    for (const expected_count& expected : inventory_counts) {
        SCOPED_TRACE(expected.name);
        const auto found = counts.find(expected.name);
        const int64_t actual = found == counts.end() ? 0 : found->second;
        EXPECT_EQ(actual, expected.value) << expected.name;
    }
}

TEST(MasterPaths, ExtensionsAndTheirSpellingsMatchTheInventory) {
    const std::map<std::string, int64_t> counts = measure(table());
    const std::string total_prefix = "extension ";
    const std::string spelling_prefix = "extension written ";
    std::set<std::string> listed;
    for (const expected_extension& expected : inventory_extensions) {
        SCOPED_TRACE(expected.extension);
        listed.insert(expected.extension);
        const auto total = counts.find(total_prefix + expected.extension);
        EXPECT_EQ(total == counts.end() ? 0 : total->second, expected.rows) << "rows";
        std::map<std::string, int64_t> spellings;
        for (const auto& [name, count] : counts) {
            if (name.rfind(spelling_prefix, 0) == 0 &&
                lower_ascii(name.substr(spelling_prefix.size())) == expected.extension) {
                spellings[name.substr(spelling_prefix.size())] = count;
            }
        }
        EXPECT_EQ(spellings, expected.spellings) << "spellings";
    }
    std::set<std::string> present;
    for (const auto& [name, count] : counts) {
        if (name.rfind(total_prefix, 0) == 0 && name.rfind(spelling_prefix, 0) != 0) {
            present.insert(name.substr(total_prefix.size()));
        }
    }
    EXPECT_EQ(present, listed) << "extensions other than the listed ones";
}

TEST(MasterPaths, QuotedRowsStandAtTheirIndices) {
    const std::pair<uint32_t, const char*> quoted[] = {
        {2954, "art\\scenery\\TTT"},
        {8167, "color.pal"},
        {8168, "data\\AI.TXT"},
        {8193, "font0.aaf"},
        {8194, "FONT0.FON"},
        {8453, "premade\\STEALTH.GCD"},
        {8454, "proto\\CRITTERS\\00000001.pro"},
        {11167, "proto\\SCENERY\\00001648.pro"},
        {11168, "pro\\SCENERY\\00001649.pro"},
        {11169, "proto\\SCENERY\\00001650.pro"},
        {11173, "proto\\SCENERY\\00001654.p.pro"},
        {14475, "proto\\TILES\\PATTERNS\\00000001"},
        {20787, "sound\\Speech\\narrator\\NAR_DTH1.ACM"},
        {23108, "text\\english\\game\\pro_wall.msg"},
        {23109, "text\\english\\game\\PROTO.MSG"},
        {23119, "text\\english\\QUOTES.TXT"},
    };
    ASSERT_EQ(master_path_count, 23120u);
    for (const auto& [index, text] : quoted) {
        SCOPED_TRACE(text);
        EXPECT_STREQ(master_paths[index], text) << "row " << index;
    }
    EXPECT_EQ(table().front().rfind("art\\", 0), 0u) << "row 0 is not an art row";
    EXPECT_EQ(std::count(table().begin(), table().end(), "scripts\\network scripts.lnk"), 1);
}

TEST(MasterPaths, RowsAscendIgnoringCaseExceptTheStrayRow) {
    const std::vector<std::string>& rows = table();
    std::vector<std::string> rest = rows;
    rest.erase(rest.begin() + stray_index);
    std::vector<size_t> unordered;
    for (size_t i = 1; i < rest.size(); ++i) {
        if (!(lower_ascii(rest[i - 1]) < lower_ascii(rest[i]))) {
            unordered.push_back(i);
        }
    }
    EXPECT_EQ(unordered, std::vector<size_t>{}) << "indices after removing the stray row";

    const std::string stray = lower_ascii(rows[stray_index]);
    EXPECT_GT(lower_ascii(rows[stray_index - 1]), stray) << "the stray row is in order";
    const auto place = std::count_if(
        rest.begin(), rest.end(), [&](const std::string& row) { return lower_ascii(row) < stray; });
    EXPECT_EQ(place, 8454) << "where the comparison would put the stray row";

    // Around the stray row, each other comparison reverses exactly one of its two pairs.
    EXPECT_FALSE(fold_up(rows[stray_index - 1]) > fold_up(rows[stray_index]));
    EXPECT_TRUE(fold_up(rows[stray_index]) > fold_up(rows[stray_index + 1]));
    EXPECT_TRUE(rows[stray_index - 1] > rows[stray_index]);
    EXPECT_FALSE(rows[stray_index] > rows[stray_index + 1]);
}

// The first rule a row breaks on its own, or "" when it keeps them all.
std::string row_fault(const std::string& row) {
    static const std::string marks = ".\\_- !#$&()@";
    if (row.size() < 9 || row.size() > 34) {
        return "length";
    }
    for (char c : row) {
        const bool is_alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!is_alnum && marks.find(c) == std::string::npos) {
            return "character";
        }
    }
    const std::vector<std::string> parts = components(row);
    if (parts.size() > 4) {
        return "more than 3 separators";
    }
    for (const std::string& part : parts) {
        if (part.empty()) {
            return "leading, trailing or doubled separator";
        }
        if (part == "." || part == "..") {
            return "dot component";
        }
    }
    if (parts.size() > 1 && parts[0] != lower_ascii(parts[0])) {
        return "top-level directory not lower case";
    }
    return "";
}

TEST(MasterPaths, EveryRowKeepsTheRowRules) {
    std::vector<std::string> faults;
    for (size_t i = 0; i < table().size(); ++i) {
        const std::string fault = row_fault(table()[i]);
        if (!fault.empty()) {
            faults.push_back("row " + std::to_string(i) + " \"" + table()[i] + "\": " + fault);
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST(MasterPaths, NoRowRepeatsBeginsOrHoldsAnother) {
    std::vector<std::string> folded;
    for (const std::string& row : table()) {
        folded.push_back(lower_ascii(row));
    }
    std::sort(folded.begin(), folded.end());
    // A row that begins another sorts directly before some row that it begins.
    std::vector<std::string> faults;
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i] == folded[i - 1]) {
            faults.push_back("repeated: " + folded[i]);
        } else if (folded[i].rfind(folded[i - 1], 0) == 0) {
            const bool names_dir = folded[i][folded[i - 1].size()] == '\\';
            faults.push_back((names_dir ? "names a directory: " : "begins another: ") +
                             folded[i - 1]);
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST(MasterPaths, EachDirectoryIsSpelledOneWay) {
    std::map<std::string, std::set<std::string>> spellings;
    for (const std::string& row : table()) {
        const std::vector<std::string> parts = components(row);
        std::string path;
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            path += (k == 0 ? "" : "\\") + parts[k];
            spellings[lower_ascii(path)].insert(path);
        }
    }
    for (const auto& [dir, spelled] : spellings) {
        EXPECT_EQ(spelled.size(), 1u) << dir;
    }
}

TEST(MasterPaths, DirectoryTreeHasTheListedShape) {
    std::map<std::string, std::set<std::string>> children;
    std::map<std::string, int64_t> files;
    for (const std::string& row : table()) {
        const std::vector<std::string> dirs = directories_of(row);
        for (size_t k = 0; k + 1 < dirs.size(); ++k) {
            children[dirs[k]].insert(dirs[k + 1].substr(dirs[k].size() + 1));
        }
        files[dirs.empty() ? "" : dirs.back()] += 1;
    }
    using names = std::set<std::string>;
    const std::pair<const char*, names> listed[] = {
        {"data", {}},
        {"maps", {}},
        {"premade", {}},
        {"scripts", {}},
        {"pro", {"scenery"}},
        {"proto", {"critters", "items", "misc", "scenery", "tiles", "walls"}},
        {"proto\\tiles", {"patterns"}},
        {"proto\\tiles\\patterns", {}},
        {"sound", {"sfx", "speech"}},
        {"sound\\sfx", {}},
        {"text", {"english"}},
        {"text\\english", {"cuts", "dialog", "game"}},
        {"text\\english\\dialog", {}},
    };
    for (const auto& [dir, subdirs] : listed) {
        EXPECT_EQ(children[dir], subdirs) << "sub-directories of " << dir;
    }
    for (const char* dir : {"art", "proto", "sound", "sound\\speech", "text"}) {
        EXPECT_EQ(files[dir], 0) << "files directly in " << dir;
    }
    EXPECT_EQ(files["text\\english"], 2) << "files directly in text\\english";

    EXPECT_EQ(children["art"].size(), 12u);
    std::set<std::string> art_spellings;
    for (const std::string& row : table()) {
        if (row.rfind("art\\", 0) == 0) {
            art_spellings.insert(components(row)[1]);
        }
    }
    for (const std::string& sub : art_spellings) {
        EXPECT_EQ(sub, lower_ascii(sub)) << "art sub-directory not lower case";
        EXPECT_EQ(children["art\\" + sub], names{}) << "art\\" << sub << " has sub-directories";
    }
    const names& voices = children["sound\\speech"];
    EXPECT_EQ(voices.size(), 13u);
    EXPECT_EQ(voices.count("narrator"), 1u);
    for (const std::string& voice : voices) {
        EXPECT_EQ(children["sound\\speech\\" + voice], names{}) << voice << " has sub-directories";
    }
}

} // namespace
