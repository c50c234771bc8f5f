/*
 * Table-driven tests for the name rules in path_name.h and fold.h. check_path_name gives an empty
 * string for an accepted relative name and otherwise a reason. check_list_name keeps those rules
 * but describes characters outside ASCII. fold_name and same_name_ignoring_case decide when two
 * names match, shown_name escapes bytes unfit to print, and fold_ascii lowers ASCII capitals. Each
 * row runs under SCOPED_TRACE, so a failing row is named in the test output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fold.h"
#include "path_name.h"

namespace {

// The rows fix the exact wording of each reason, so any change to a message in check_path_name
// must be made here too. Byte positions count from 0: in "caf\xE9" the byte 0xE9 is at position 3.
TEST(CheckPathName, AcceptsOnlySafeRelativeNames) {
    struct row {
        const char* label;
        std::string name;
        std::string expected; // "" when the name is safe
    };
    // The "longest" and "too long" rows bracket the limit: 255 bytes of 'a' pass and 256 fail. The
    // superscript row shows that a non-ASCII byte is reported even where the ASCII part spells a
    // device name.
    const std::vector<row> rows = {
        {"plain", "color.pal", ""},
        {"nested with blank", "scripts\\network scripts.lnk", ""},
        {"dots inside a component", "a..b\\.c\\d.e", ""},
        {"device name as part of a longer one",
         "auxiliary\\con_\\com10\\lpt0x\\conin\\conout$$\\nul_.txt", ""},
        {"no longer a device", "clock$\\CLOCK$.txt", ""},
        {"longest", std::string(255, 'a'), ""},
        {"empty", "", "is empty"},
        {"too long", std::string(256, 'a'), "is 256 bytes long, more than 255"},
        {"nul byte", std::string("col\0r", 5), "has byte 0x00 at position 3"},
        {"control byte", "a\tb", "has byte 0x09 at position 1"},
        {"high byte", "caf\xE9", "has byte 0xE9 at position 3"},
        {"delete byte", "a\x7F", "has byte 0x7F at position 1"},
        {"absolute", "\\abs", "is absolute"},
        {"drive letter", "C:\\x", "has a drive letter or colon"},
        {"stream colon", "a\\b:c", "has a drive letter or colon"},
        {"forward slash", "a/../b",
         "has a forward slash; only backslashes separate its components"},
        {"parent first", "..\\evil", "has a \"..\" component"},
        {"parent inside", "a\\..\\..\\evil", "has a \"..\" component"},
        {"parent last", "a\\..", "has a \"..\" component"},
        {"current", ".\\a", "has a \".\" component"},
        {"only a dot", ".", "has a \".\" component"},
        {"double backslash", "a\\\\b", "has an empty component"},
        {"trailing backslash", "a\\", "has an empty component"},
        {"device name", "AUX", "has the component \"AUX\", a device name on Windows"},
        {"device name with an extension", "text\\Com1.TXT",
         "has the component \"Com1.TXT\", a device name on Windows"},
        {"device name with two extensions", "nul.tar.gz",
         "has the component \"nul.tar.gz\", a device name on Windows"},
        {"device name before blanks", "prn  .txt",
         "has the component \"prn  .txt\", a device name on Windows"},
        {"device name as a folder", "lpt9\\x",
         "has the component \"lpt9\", a device name on Windows"},
        {"device name last", "a\\con", "has the component \"con\", a device name on Windows"},
        {"port number 0", "COM0", "has the component \"COM0\", a device name on Windows"},
        {"printer port 0 with an extension", "a\\lpt0.txt",
         "has the component \"lpt0.txt\", a device name on Windows"},
        {"console input", "Conin$\\x", "has the component \"Conin$\", a device name on Windows"},
        {"console output before blanks", "conout$ .log",
         "has the component \"conout$ .log\", a device name on Windows"},
        // The superscript forms (COM followed by U+00B9 in UTF-8) fall to the ASCII rule.
        {"superscript port number", "COM\xC2\xB9", "has byte 0xC2 at position 3"},
        {"trailing dot", "a\\e.txt.", "has the component \"e.txt.\", which ends in a dot"},
        {"folder with a trailing dot", "c.\\d", "has the component \"c.\", which ends in a dot"},
        {"trailing space", "e.txt ", "has the component \"e.txt \", which ends in a space"},
        {"less than", "a<b", "has the character '<', which Windows does not allow in a name"},
        {"greater than", "a>b", "has the character '>', which Windows does not allow in a name"},
        {"double quote", "a\"b", "has the character '\"', which Windows does not allow in a name"},
        {"bar", "a|b", "has the character '|', which Windows does not allow in a name"},
        {"question mark", "a?", "has the character '?', which Windows does not allow in a name"},
        {"asterisk", "*.txt", "has the character '*', which Windows does not allow in a name"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // Comparing whole strings checks the verdict and its wording at once.
        EXPECT_EQ(check_path_name(r.name), r.expected);
    }
}

// Two names match when each component, with its trailing dots and spaces dropped, is the same
// after lowering ASCII letters. For example, "e.txt . ." and "E.TXT" match. A dot or blank inside
// a name still counts.
TEST(FoldName, FoldsAsWindowsComparesNames) {
    struct row {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<row> rows = {
        {"Data\\AI.txt", "data\\ai.TXT", true},
        {"e.txt.", "e.txt", true},
        {"e.txt . .", "E.TXT", true},
        {"c.\\d.txt", "c\\d.txt", true},
        {"c \\d.txt", "C\\D.txt", true},
        {"a.b\\c", "ab\\c", false}, // only trailing dots go
        {"a b", "ab", false},
        {"a[", "A{", false}, // '[' and '{' are 0x20 apart too
        {"\xC9", "\xE9", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " | " + r.b);
        // Only the equality of the folded forms is tested, not their text.
        EXPECT_EQ(fold_name(r.a) == fold_name(r.b), r.same);
    }
}

// Well-formed UTF-8 is copied as it is. Control characters, including the C1 range that is encoded
// as \xC2\x80 to \xC2\x9F, the byte-order mark, overlong forms, surrogates and values past
// U+10FFFF are written byte by byte as \xHH in capital hex. A cut sequence escapes only its own
// bytes, so in "\xE2\x82é" the é is kept.
TEST(ShownName, KeepsValidUtf8AndEscapesTheRest) {
    struct row {
        const char* label;
        std::string name;
        std::string expected;
    };
    const std::vector<row> rows = {
        {"ASCII", "data\\AI.TXT", "data\\AI.TXT"},
        {"two-byte letter", "npc01_übersetzt.msg", "npc01_übersetzt.msg"},
        {"three- and four-byte characters", "地図\\\U0001F5FA.map", "地図\\\U0001F5FA.map"},
        {"control bytes", std::string("a\tb\x7F\0", 5), "a\\x09b\\x7F\\x00"},
        {"C1 control, valid UTF-8",
         "a\xC2\x85"
         "b",
         "a\\xC2\\x85b"},
        {"first character past the C1 controls", "\xC2\xA0", "\xC2\xA0"},
        {"byte-order mark", "\xEF\xBB\xBFx", "\\xEF\\xBB\\xBFx"},
        {"lone Latin-1 byte", "caf\xE9.txt", "caf\\xE9.txt"},
        {"lead byte at the end", "ab\xC3", "ab\\xC3"},
        {"continuation byte alone", "\x80x", "\\x80x"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"cut sequence, then a good one", "\xE2\x82é", "\\xE2\\x82é"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(shown_name(r.name), r.expected);
    }
}

// Positions here count from 1, unlike the byte positions of check_path_name. The same tab in
// "a\tb" is position 2 here and position 1 there. A valid but unprintable character such as U+0085
// is shown with shown_name's escapes.
TEST(CheckListName, TellsTheFirstCharacterOutsideAsciiFromOne) {
    struct row {
        const char* label;
        std::string name;
        std::string expected;
    };
    // The last row shows that length is judged before characters: 256 control bytes are reported
    // as too long.
    const std::vector<row> rows = {
        {"letter", "npc01_übersetzt.msg", "has the character \"ü\" (not ASCII) at position 7"},
        {"control", "a\tb", "has the control character 0x09 at position 2"},
        {"stray byte", "a\xFF", "has byte 0xFF (not UTF-8) at position 2"},
        {"escaped valid character", "\xC2\x85",
         "has the character \"\\xC2\\x85\" (not ASCII) at position 1"},
        {"other rules as check_path_name", "a\\..\\b", "has a \"..\" component"},
        {"length before characters", std::string(256, '\x01'), "is 256 bytes long, more than 255"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(check_list_name(r.name), r.expected);
    }
}

// Only ASCII letters are compared without regard to case. A name is never equal to a longer one
// that starts with it.
TEST(SameNameIgnoringCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(same_name_ignoring_case("Data\\AI.txt", "data\\ai.TXT"));
    EXPECT_FALSE(same_name_ignoring_case("data\\ai.txt", "data\\ai.txt2"));
    // Folding by bit 0x20 alone would wrongly make '[' equal '{'.
    EXPECT_FALSE(same_name_ignoring_case("a[", "A{")); // '[' and '{' are 0x20 apart too
    EXPECT_FALSE(same_name_ignoring_case("\xC9", "\xE9"));
}

// The boundary bytes '@', '[', '`' and '{' sit next to the letter ranges and must stay as they
// are.
TEST(FoldAscii, MakesOnlyAsciiCapitalsSmall) {
    // The bytes next to 'A' and 'Z', and UTF-8 bytes whose low seven bits are capitals, stay.
    EXPECT_EQ(fold_ascii(std::string("@AZ[`az{")), "@az[`az{");
    // "\xC1" has low seven bits 0x41 ('A'), and "\xC3\x84" encodes a capital outside ASCII. Both
    // stay unchanged.
    EXPECT_EQ(fold_ascii(std::string("\xC3\x84\xC1")), "\xC3\x84\xC1");
    // The single-character overload follows the same rule as the string one.
    EXPECT_EQ(fold_ascii('\xC1'), '\xC1');
}

} // namespace
