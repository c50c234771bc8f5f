// Reading a list of paths: how rows are cut out of the file, the rules every row keeps, and the
// bounds. The rules are run from tests/fixtures/path_lists/list_rule_cases.txt through the
// parser and through embed_path_list, the build step that checks and embeds a list, so that
// the two judge alike and the build embeds the rows as loaded.

#include "path_list.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

struct rule_case {
    std::string name;
    std::string list;     // the list file's bytes
    std::string expected; // "accepted", or the problem as parse_path_list words it
};

// The code units of valid UTF-8 text.
std::u16string utf16_units(const std::string& text) {
    std::u16string units;
    for (size_t i = 0; i < text.size();) {
        const auto first = static_cast<unsigned char>(text[i]);
        const size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
        uint32_t code_point = length == 1 ? first : first & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            code_point = code_point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (code_point >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code_point);
        }
        i += length;
    }
    return units;
}

// A case's list in the encoding its "== Name ..." line asks for after the name.
std::string encode(const std::string& list, const std::string& encoding) {
    if (encoding.empty()) {
        return list;
    }
    const bool is_big_endian = encoding.find("UTF-16BE") != std::string::npos;
    const bool has_mark = encoding.find("without its mark") == std::string::npos;
    return utf16((has_mark ? u"\uFEFF" : u"") + utf16_units(list), is_big_endian);
}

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

// The cases of the table (its header describes the format): "== Name" and perhaps an encoding,
// the list's lines ("<blank>" for an empty one), then "-- accepted" or "-- " and the problem.
// Comments and blank lines stand between cases.
std::vector<rule_case> read_rule_cases() {
    std::ifstream in(PATCHMAKER_LIST_RULE_CASES, std::ios::binary);
    EXPECT_TRUE(in.good()) << PATCHMAKER_LIST_RULE_CASES;
    std::vector<rule_case> cases;
    std::string encoding;
    bool in_case = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, "== ") == 0) {
            const size_t space = line.find(' ', 3);
            cases.push_back({line.substr(3, space - 3), "", ""});
            encoding = space == std::string::npos ? "" : line.substr(space + 1);
            in_case = true;
        } else if (in_case && line.compare(0, 3, "-- ") == 0) {
            cases.back().list = encode(cases.back().list, encoding);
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

// The build step runs each case as --paths does: the same verdict, the same message after the
// list's name, and for an accepted list a table of the rows as the parser loads them.
class EmbedPathList : public TempFolderTest {};

TEST_F(EmbedPathList, JudgesEachCaseOfTheSharedTableAsTheLoaderDoes) {
    const std::vector<rule_case> cases = read_rule_cases();
    ASSERT_FALSE(cases.empty());
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path list = dir / (c.name + ".txt");
        const fs::path source = dir / (c.name + ".cpp");
        write_file(list, c.list);
        const run_result result =
            run_program(dir, PATCHMAKER_EMBED_TOOL, {list.string(), source.string()});
        std::vector<std::string> rows;
        if (parse(c.list, &rows) != "accepted") {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.errors, "embed_path_list: " + list.string() + c.expected + "\n");
            EXPECT_FALSE(fs::exists(source));
            continue;
        }
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        std::ifstream in(source, std::ios::binary);
        std::string literals;
        for (std::string line; std::getline(in, line);) {
            literals += line.compare(0, 5, "    \"") == 0 ? line + "\n" : "";
        }
        std::string expected;
        for (const std::string& row : rows) {
            std::string escaped;
            for (const char ch : row) {
                escaped += ch == '\\' ? "\\\\" : std::string(1, ch);
            }
            expected += "    \"" + escaped + "\",\n";
        }
        EXPECT_EQ(literals, expected);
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

TEST(ParsePathList, DecodesUtf16WithItsByteOrderMark) {
    struct row {
        const char* name;
        std::string text;
        std::string expected;          // "accepted" or the problem
        std::vector<std::string> rows; // when accepted
    };
    const row cases[] = {
        {"no line end at the end",
         utf16(u"\uFEFFtext\\english\\QUOTES.TXT", false),
         "accepted",
         {"text\\english\\QUOTES.TXT"}},
        {"a surrogate pair is one character",
         utf16(u"\uFEFFmaps\\\U0001F5FA\\x.map\n", true),
         ":1: \"maps\\\U0001F5FA\\x.map\" has the character \"\U0001F5FA\" (not ASCII) at "
         "position 6",
         {}},
        {"a surrogate without its partner is shown as bytes",
         utf16(u"\uFEFFmaps\\", false) + std::string("\x00\xD8", 2) + utf16(u"x.map\n", false),
         ":1: \"maps\\\\xED\\xA0\\x80x.map\" has byte 0xED (not UTF-8) at position 6",
         {}},
        // A low surrogate is never the first of a pair: two in a row are two characters, each
        // shown as its bytes, never one past U+10FFFF.
        {"two low surrogates are no pair",
         utf16(u"\uFEFFmaps\\", false) + std::string("\x00\xDC\x01\xDC", 4) +
             utf16(u"x.map\n", false),
         ":1: \"maps\\\\xED\\xB0\\x80\\xED\\xB0\\x81x.map\" has byte 0xED (not UTF-8) at "
         "position 6",
         {}},
        {"a pair in the wrong order is no pair",
         utf16(u"\uFEFFmaps\\", true) + std::string("\xDF\xFF\xD8\x00", 4) +
             utf16(u"x.map\n", true),
         ":1: \"maps\\\\xED\\xBF\\xBF\\xED\\xA0\\x80x.map\" has byte 0xED (not UTF-8) at "
         "position 6",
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
        {"the first of several", "text\\été\x01.txt\n",
         ":1: \"text\\été\\x01.txt\" has the character \"é\" (not ASCII) at position 6"},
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
    write_file(big, "color.pal\n");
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
    write_file(file, utf16(u"\uFEFFcolor.pal\r\ndata/AI.TXT\r\n", false));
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
