// The ignore patterns: which files of a mod folder each form of pattern matches, and what an
// ignore file may not hold.

#include "ignore_patterns.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The pattern (as written in .patchignore, or "" for the built-in ones alone) that matches
// `path`, or "" when none does.
std::string match(const std::string& file, const std::string& path) {
    ignore_set patterns;
    std::string problem;
    EXPECT_EQ(parse_ignore_patterns(file, true, &patterns, &problem), 0) << problem;
    const ignore_pattern* pattern = matching_pattern(&patterns, path);
    return pattern == nullptr ? "" : pattern->text;
}

// Lines of patterns, each ending in spaces and CR LF, whose bytes (those cut at the line ends
// aside) add up to `size`.
std::string patterns_of(size_t size) {
    std::string file;
    for (size_t i = 0; size > 0; ++i) {
        const size_t length = std::min<size_t>(size, 1000);
        file += "*" + std::string(length - 1, static_cast<char>('a' + i % 26)) + "  \r\n";
        size -= length;
    }
    return file;
}

TEST(IgnorePatterns, MatchEachFormAsGitignoreDoes) {
    struct match_case {
        const char* name;
        std::string file; // .patchignore's bytes
        std::string path; // a file's path in the folder
        std::string matched;
    };
    const match_case cases[] = {
        {"a name at the top", "*.txt\n", "notes.txt", "*.txt"},
        {"a name at any depth", "*.txt\n", "docs/a/readme.txt", "*.txt"},
        {"letter case ignored", "*.TXT\n", "Docs/ReadMe.txt", "*.TXT"},
        {"a star stays within the name", "*.txt\n", "notes.txt.old", ""},
        {"a question mark is one character", "?.msg\n", "a.msg", "?.msg"},
        {"and not two", "?.msg\n", "ab.msg", ""},
        {"a star in the middle", "npc*_old.msg\n", "text/NPC01_OLD.MSG", "npc*_old.msg"},
        {"star runs need no more", "a**b\n", "aXYb", "a**b"},
        {"anchored at the top", "/notes.txt\n", "notes.txt", "/notes.txt"},
        {"anchored, not below", "/notes.txt\n", "docs/notes.txt", ""},
        {"a slash inside anchors", "docs/*.txt\n", "docs/a.txt", "docs/*.txt"},
        {"anchored parts match part by part", "docs/*.txt\n", "docs/sub/a.txt", ""},
        {"anchored, not in a folder of that name below", "docs/*.txt\n", "x/docs/a.txt", ""},
        {"a backslash separates too", "docs\\*.txt\n", "docs/a.txt", "docs\\*.txt"},
        {"a folder pattern takes what it holds", "work/\n", "work/x.frm", "work/"},
        {"at any depth", "work/\n", "art/work/deep/y.frm", "work/"},
        {"but not a file of that name", "work/\n", "work", ""},
        {"an anchored folder", "/work/\n", "work/x.frm", "/work/"},
        {"only at the top", "/work/\n", "art/work/x.frm", ""},
        {"a name pattern matches folders too", "backup\n", "backup/color.pal", "backup"},
        {"comments, blanks and spaces at the end", "\xEF\xBB\xBF# notes\r\n\r\n   \r\n*.psd   \r\n",
         "art/big.PSD", "*.psd"},
        {"a comment is no pattern", "#*.txt\n", "#x.txt", ""},
        {"the first matching pattern is told", "*.txt\nnotes*\n", "notes.txt", "*.txt"},
        {"built in: backups", "", "maps/city.MAP.bak", "*.bak"},
        {"built in: editor copies", "", "text/QUOTES.TXT~", "*~"},
        {"built in: what Windows leaves", "", "art/Thumbs.db", "Thumbs.db"},
        {"built in: Windows folder settings", "", "DESKTOP.INI", "desktop.ini"},
        {"built in: what macOS leaves", "", "sound/.DS_Store", ".DS_Store"},
        {"built in: the ignore file itself", "", ".patchignore", ".patchignore"},
        {"built in, no more", "", "color.pal", ""},
        {"the ends of a star pattern do not overlap", "a*a\n", "a", ""},
        {"a star may take nothing", "a*a\n", "aa", "a*a"},
        {"a run between stars, taken where it first fits", "*ab*ac*\n", "abacab", "*ab*ac*"},
        {"runs between stars in their order", "*ac*ab*\n", "abacxx", ""},
        {"a question mark in a run between stars", "*x?z*\n", "axyzb", "*x?z*"},
        {"a run found past 64 bytes of the name", "*" + std::string(70, 'b') + "c*\n",
         std::string(100, 'b') + "c" + std::string(30, 'b'), "*" + std::string(70, 'b') + "c*"},
        {"a run not in a long name", "*" + std::string(70, 'b') + "c*\n",
         std::string(69, 'b') + "c" + std::string(100, 'b'), ""},
        {"a run with a question mark across 64 bytes of the name",
         "*a?" + std::string(70, 'b') + "*\n", std::string(60, 'x') + "aZ" + std::string(70, 'b'),
         "*a?" + std::string(70, 'b') + "*"},
        {"an anchored part with runs between stars", "docs/*q?q*/*.frm\n", "docs/aqxqb/c.frm",
         "docs/*q?q*/*.frm"},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match(c.file, c.path), c.matched);
    }
}

// A copy of the game's data holds .bak files of its own: only what no game holds is built in.
TEST(IgnorePatterns, AGameFolderKeepsBackups) {
    ignore_set patterns;
    std::string problem;
    ASSERT_EQ(parse_ignore_patterns("notes.txt\n", false, &patterns, &problem), 0) << problem;
    EXPECT_EQ(matching_pattern(&patterns, "maps/city.MAP.bak"), nullptr);
    const char* const matched[] = {"text/QUOTES.TXT~", "art/Thumbs.db", "DESKTOP.INI",
                                   "sound/.DS_Store",  ".patchignore",  "docs/notes.txt"};
    for (const char* path : matched) {
        SCOPED_TRACE(path);
        EXPECT_NE(matching_pattern(&patterns, path), nullptr);
    }
}

TEST(IgnorePatterns, RefuseWhatNoPatternCanBe) {
    struct refusal {
        const char* name;
        std::string file;
        std::string problem;
    };
    const refusal cases[] = {
        {"a NUL byte", std::string("*.txt\nab\0c\n", 11), ":2: has a NUL byte"},
        {"a huge pattern", "*.txt\n\n" + std::string(1025, 'x') + "\n",
         ":3: has a pattern longer than 1024 bytes"},
        {"more than 64 KiB of patterns together", patterns_of(65536 + 1),
         ": has more than 65536 bytes of patterns"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ignore_set patterns;
        std::string problem;
        EXPECT_EQ(parse_ignore_patterns(c.file, true, &patterns, &problem), -1);
        EXPECT_EQ(problem, c.problem);
    }
    // Comments, blank lines and spaces at line ends count for nothing: 64 KiB of patterns in a
    // larger file is still in bounds.
    ignore_set patterns;
    std::string problem;
    EXPECT_EQ(
        parse_ignore_patterns("# a comment\n\n" + patterns_of(65536), true, &patterns, &problem), 0)
        << problem;
}

TEST(IgnorePatterns, CostStaysBoundedOnCraftedStars) {
    // Many stars and a name that almost matches: the walk goes back to the last star only, so
    // this ends at once; a recursive matcher would try every split of the name.
    const std::string pattern = std::string(40, 'a') + "*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_EQ(match(pattern + "\n", std::string(200, 'a')), "");
    EXPECT_EQ(match(pattern + "\n", std::string(200, 'a') + "b"), pattern);
}

// One set matches the paths in turn, each folder once, its verdict kept for what lies below: a
// folder's verdict never hides a pattern before it that matches a file, never matches a file
// of the folder's name, and letter case makes no other folder.
TEST(IgnorePatterns, KeepEachFolderVerdictForWhatLiesBelow) {
    ignore_set patterns;
    std::string problem;
    ASSERT_EQ(
        parse_ignore_patterns("*.txt\nwork/\n/art/*/old/\nbackup\n", false, &patterns, &problem), 0)
        << problem;
    struct step {
        const char* path;
        const char* matched; // "" = none
    };
    const step steps[] = {
        {"art/work/deep/a.frm", "work/"},
        {"art/work/deep/b.frm", "work/"},
        {"ART/Work/deeper/c.frm", "work/"},
        {"art/work/deep/notes.txt", "*.txt"},
        {"art/work", ""},
        {"work", ""},
        {"work/x.frm", "work/"},
        {"docs/a/b/readme.txt", "*.txt"},
        {"docs/a/b/readme.msg", ""},
        {"art/x/old/z.msg", "/art/*/old/"},
        {"art/x/older/z.msg", ""},
        {"art/x/old", ""},
        {"maps/art/x/old/z.msg", ""},
        {"backup/color.pal", "backup"},
        {"maps/BACKUP", "backup"},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.path);
        const ignore_pattern* pattern = matching_pattern(&patterns, s.path);
        EXPECT_EQ(pattern == nullptr ? "" : pattern->text, s.matched);
    }
}

TEST(IgnorePatterns, DescribeSaysWhereAPatternComesFrom) {
    ignore_set patterns;
    std::string problem;
    ASSERT_EQ(parse_ignore_patterns("# mine\n*.psd\n", true, &patterns, &problem), 0);
    const ignore_pattern* mine = matching_pattern(&patterns, "a.psd");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(describe_pattern(*mine), "\"*.psd\" (.patchignore line 2)");
    const ignore_pattern* built_in = matching_pattern(&patterns, "a.bak");
    ASSERT_NE(built_in, nullptr);
    EXPECT_EQ(describe_pattern(*built_in), "\"*.bak\" (built in)");
}

} // namespace
