// Reading a list of paths: how rows are cut out of the file, the rules every row keeps, and the
// bounds. The rules are run from tests/fixtures/path_lists/list_rule_cases.txt, the table of
// cases that the build's check of an embedded list runs too, so the two judge alike.

#include "path_list.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "test_data.h"

namespace {

namespace fs = std::filesystem;

struct rule_case {
    std::string name;
    std::string list;     // the list file's bytes
    std::string expected; // "accepted", or the problem as parse_path_list words it
};

// Decodes a list line of the table: <0xNN> is the byte NN.
std::string decode(const std::string& line) {
    std::string bytes;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 3, "<0x") == 0 && i + 5 < line.size() && line[i + 5] == '>') {
            bytes += static_cast<char>(std::strtol(line.substr(i + 3, 2).c_str(), nullptr, 16));
            i += 5;
        } else {
            bytes += line[i];
        }
    }
    return bytes;
}

// The cases of the table: "== Name", the list's lines ("<blank>" for an empty one), then
// "-- accepted" or "-- " and the problem. Comments and blank lines stand between cases.
std::vector<rule_case> read_rule_cases() {
    std::ifstream in(PATCHMAKER_LIST_RULE_CASES, std::ios::binary);
    EXPECT_TRUE(in.good()) << PATCHMAKER_LIST_RULE_CASES;
    std::vector<rule_case> cases;
    bool in_case = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "== ") == 0) {
            cases.push_back({line.substr(3), "", ""});
            in_case = true;
        } else if (in_case && line.compare(0, 3, "-- ") == 0) {
            cases.back().expected = line.substr(3);
            in_case = false;
        } else if (in_case) {
            cases.back().list += (line == "<blank>" ? "" : decode(line)) + "\n";
        }
    }
    return cases;
}

// Parses `bytes` as a list file. Returns "accepted" and the rows, or the problem.
std::string parse(const std::string& bytes, std::vector<std::string>* rows = nullptr) {
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0'); // the scratch byte parse_path_list may use
    path_list list{};
    std::string problem;
    if (parse_path_list(text.data(), bytes.size(), &list, &problem) != 0) {
        return problem;
    }
    for (uint32_t i = 0; rows != nullptr && i < list.row_count; ++i) {
        rows->push_back(list.rows[i]);
    }
    free_path_list(&list);
    return "accepted";
}

TEST(ParsePathList, JudgesEachCaseOfTheSharedTable) {
    const std::vector<rule_case> cases = read_rule_cases();
    ASSERT_FALSE(cases.empty());
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.expected.empty()) << "the case has no -- line";
        EXPECT_EQ(parse(c.list), c.expected);
    }
}

TEST(ParsePathList, CutsTheRowsAsTheFileSpellsThem) {
    struct row {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    };
    const row cases[] = {
        {"CR LF", "data\\AI.TXT\r\ncolor.pal\r\n", {"data\\AI.TXT", "color.pal"}},
        {"LF, and no line end at the end",
         "data\\AI.TXT\ncolor.pal",
         {"data\\AI.TXT", "color.pal"}},
        {"a byte-order mark and blank lines", "\xEF\xBB\xBF\r\n\ncolor.pal\n\r\n\n", {"color.pal"}},
        {"blanks and marks kept",
         "scripts\\network scripts.lnk\na;b\\[c]\\d#e.txt\n",
         {"scripts\\network scripts.lnk", "a;b\\[c]\\d#e.txt"}},
        {"a mark further on is part of the row", "color.pal\n\xEF\xBB\xBFx\n", {}},
        {"a CR not before an LF is part of the row", "color.pal\rx\n", {}},
        {"forward slashes become backslashes",
         "art/scenery/ROCK01.FRM\r\ntext\\english/QUOTES.TXT",
         {"art\\scenery\\ROCK01.FRM", "text\\english\\QUOTES.TXT"}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows;
        const std::string result = parse(c.text, &rows);
        if (c.rows.empty()) {
            EXPECT_NE(result, "accepted");
        } else {
            EXPECT_EQ(result, "accepted");
            EXPECT_EQ(rows, c.rows);
        }
    }
}

// UTF-16 with code units in the given byte order: each char16_t of `units` is one unit.
std::string utf16(std::u16string_view units, bool is_big_endian) {
    std::string bytes;
    for (const char16_t unit : units) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += is_big_endian ? high : low;
        bytes += is_big_endian ? low : high;
    }
    return bytes;
}

TEST(ParsePathList, DecodesUtf16WithItsByteOrderMark) {
    struct row {
        const char* name;
        std::string text;
        std::string expected;          // "accepted" or the problem
        std::vector<std::string> rows; // when accepted
    };
    const std::u16string_view list = u"\uFEFFcolor.pal\r\n\r\ndata/AI.TXT\r\n";
    const row cases[] = {
        {"little-endian, CR LF, a blank line and a slash",
         utf16(list, false),
         "accepted",
         {"color.pal", "data\\AI.TXT"}},
        {"big-endian", utf16(list, true), "accepted", {"color.pal", "data\\AI.TXT"}},
        {"no line end at the end",
         utf16(u"\uFEFFtext\\english\\QUOTES.TXT", false),
         "accepted",
         {"text\\english\\QUOTES.TXT"}},
        {"a letter outside ASCII, told on the line of the file",
         utf16(u"\uFEFFcolor.pal\n\ntext\\npc01_\u00FCbersetzt.msg\n", false),
         ":3: \"text\\npc01_\u00FCbersetzt.msg\" has the character \"\u00FC\" (not ASCII) at "
         "position 12",
         {}},
        {"a surrogate pair is one character",
         utf16(u"\uFEFFmaps\\\U0001F5FA\\x.map\n", true),
         ":1: \"maps\\\U0001F5FA\\x.map\" has the character \"\U0001F5FA\" (not ASCII) at "
         "position 6",
         {}},
        {"a surrogate without its partner is shown as bytes",
         utf16(u"\uFEFFmaps\\", false) + std::string("\x00\xD8", 2) + utf16(u"x.map\n", false),
         ":1: \"maps\\\\xED\\xA0\\x80x.map\" has byte 0xED (not UTF-8) at position 6",
         {}},
        {"a NUL",
         utf16(u"\uFEFFcolor.pal\nda", false) + std::string(2, '\0'),
         ":2: has a NUL byte",
         {}},
        {"blank lines only", utf16(u"\uFEFF\r\n\n", true), ": holds no paths", {}},
        {"half a character at the end",
         utf16(u"\uFEFFcolor.pal", false) + "\n",
         ": is UTF-16 but ends in half a character",
         {}},
        {"the mark alone", utf16(u"\uFEFF", true), ": holds no paths", {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows;
        EXPECT_EQ(parse(c.text, &rows), c.expected);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(ParsePathList, RefusesUtf16WithoutItsMark) {
    const std::string refusal =
        ": looks like UTF-16 without a byte-order mark; save it as UTF-8, or as UTF-16 with its "
        "mark";
    const std::u16string_view list = u"color.pal\r\ndata\\AI.TXT\r\n";
    EXPECT_EQ(parse(utf16(list, false)), refusal);
    EXPECT_EQ(parse(utf16(list, true)), refusal);
    EXPECT_EQ(parse("\xEF\xBB\xBF" + utf16(list, false)), refusal);
    EXPECT_EQ(parse(utf16(u"a", false)), refusal);
    // A NUL further on is told as such.
    EXPECT_EQ(parse(std::string("color.pal\nda\0ta\n", 16)), ":2: has a NUL byte");
}

TEST(ParsePathList, ShowsCharactersOutsideAsciiAsText) {
    struct row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const row cases[] = {
        {"a letter", "npc01_übersetzt.msg\n",
         ":1: \"npc01_übersetzt.msg\" has the character \"ü\" (not ASCII) at position 7"},
        {"counted in characters", "text\\été\x01.txt\n",
         ":1: \"text\\été\\x01.txt\" has the character \"é\" (not ASCII) at position 6"},
        {"a byte outside UTF-8", "text\\caf\xE9.txt\n",
         ":1: \"text\\caf\\xE9.txt\" has byte 0xE9 (not UTF-8) at position 9"},
        {"the superscript form of a device name", "data\\COM¹.txt\n",
         ":1: \"data\\COM¹.txt\" has the character \"¹\" (not ASCII) at position 9"},
        {"a byte-order mark past the start", "data\\AI.TXT\n\xEF\xBB\xBFmaps\\harbour.map\n",
         ":2: \"\\xEF\\xBB\\xBFmaps\\harbour.map\" has the character \"\\xEF\\xBB\\xBF\" (not "
         "ASCII) "
         "at position 1"},
        {"a long row cut before a character, not inside it",
         "maps\\" + std::string(55, 'a') + "é" + std::string(30, 'b') + "\n",
         ":1: \"maps\\" + std::string(55, 'a') +
             "...\" has the character \"é\" (not ASCII) at "
             "position 61"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text), c.expected);
    }
}

TEST(ParsePathList, CountsAMillionRowsAndNoMore) {
    // A million rows pass the count, so the rows are judged and the first one is refused; one
    // row more is refused by the count before any row is judged.
    std::string text = "a\\..\\b\n";
    for (uint32_t i = 1; i < max_list_rows; ++i) {
        text += "r\n";
    }
    EXPECT_EQ(parse(text), ":1: \"a\\..\\b\" has a \"..\" component");
    text += "\n\none\\more\n";
    EXPECT_EQ(parse(text), ": has more than 1000000 rows");
}

class LoadPathList : public TempFolderTest {};

TEST_F(LoadPathList, RefusesAFileLargerThanTheBoundUnread) {
    const fs::path big = dir / "big.txt";
    std::ofstream(big, std::ios::binary) << "color.pal\n";
    fs::resize_file(big, max_list_size + 1); // sparse: nothing needs writing
    path_list list{};
    std::string problem;
    EXPECT_EQ(load_path_list(big.string().c_str(), &list, &problem), -1);
    EXPECT_EQ(problem, big.string() + ": is larger than 64 MiB");
    EXPECT_EQ(list.text, nullptr);

    fs::resize_file(big, max_list_size); // NUL bytes now, but no longer too large
    EXPECT_EQ(load_path_list(big.string().c_str(), &list, &problem), -1);
    EXPECT_EQ(problem, big.string() + ":2: has a NUL byte");
}

TEST_F(LoadPathList, KeepsTheRowsOfUtf16AfterTheFileIsGivenBack) {
    const fs::path file = dir / "paths.txt";
    std::ofstream(file, std::ios::binary) << utf16(u"\uFEFFcolor.pal\r\ndata/AI.TXT\r\n", false);
    path_list list{};
    std::string problem;
    ASSERT_EQ(load_path_list(file.string().c_str(), &list, &problem), 0) << problem;
    EXPECT_EQ(list.text, nullptr);
    ASSERT_EQ(list.row_count, 2u);
    EXPECT_STREQ(list.rows[0], "color.pal");
    EXPECT_STREQ(list.rows[1], "data\\AI.TXT");
    free_path_list(&list);
}

TEST_F(LoadPathList, ShowsTheFileNameAsText) {
    const std::string name = (dir / "p\xC3\xA4ths\x01.txt").string();
    path_list list{};
    std::string problem;
    EXPECT_EQ(load_path_list(name.c_str(), &list, &problem), -1);
    EXPECT_EQ(problem, (dir / "p\xC3\xA4ths\\x01.txt").string() + ": no such file");
}

} // namespace
