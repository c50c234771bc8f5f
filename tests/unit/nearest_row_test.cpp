// The rows --check suggests for a file that no row reaches.

#include "nearest_row.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "path_list.h"

namespace {

const char* const rows[] = {
    "art\\interface\\IFACE.FRM",
    "art\\interface\\IFACE2.FRM",
    "text\\english\\QUOTES.TXT",
    "text\\english\\game\\MISC.MSG",
    "text\\english\\dialog\\MISC.MSG",
    "color.pal",
    "data\\AI.TXT",
};

TEST(LikelyRows, FindsTheRowAFileWasMeantFor) {
    const path_list list = {rows, static_cast<uint32_t>(std::size(rows)), nullptr, nullptr};
    row_index* index = index_rows(&list);
    struct row {
        const char* name;
        std::string path;
        std::vector<uint32_t> expected;
    };
    const row cases[] = {
        {"a folder misspelled", "art\\intrface\\IFACE.FRM", {0}},
        {"the right name in a folder of its own", "backup\\old\\color.pal", {5}},
        {"a letter dropped", "text\\english\\QUOTS.TXT", {2}},
        {"a letter added", "text\\english\\QUOTTES.TXT", {2}},
        {"two neighbours swapped", "text\\english\\QOUTES.TXT", {2}},
        {"the first letter changed", "text\\english\\ZUOTES.TXT", {2}},
        {"the last letter changed", "text\\english\\QUOTES.TXZ", {2}},
        {"the last letter dropped", "text\\english\\QUOTES.TX", {2}},
        {"the last two letters swapped", "text\\english\\QUOTES.TTX", {2}},
        {"one dropped and another added", "text\\english\\QUTESS.TXT", {2}},
        {"letter case alone", "DATA\\ai.txt", {6}},
        {"of two folders with the name, the closer", "text\\english\\gme\\MISC.MSG", {3}},
        {"equally close rows, in list order", "art\\interface\\IFACE3.FRM", {0, 1}},
        {"nothing close", "notes.txt", {}},
        {"longer than any row may be",
         "text\\english\\" + std::string(250, 'q') + "\\QUOTES.TXT",
         {}},
        {"a close name in another folder is no typo", "data\\QUOTES.TXY", {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(likely_rows(index, c.path, 3), c.expected);
    }
    EXPECT_EQ(likely_rows(index, "art\\interface\\IFACE3.FRM", 1), std::vector<uint32_t>{0});
    free_row_index(index);
}

TEST(NamesARow, MatchesWholeRowsIgnoringLetterCase) {
    const path_list list = {rows, static_cast<uint32_t>(std::size(rows)), nullptr, nullptr};
    row_index* index = index_rows(&list);
    struct row {
        const char* path;
        bool expected;
    };
    const row cases[] = {
        {"color.pal", true},
        {"TEXT\\English\\quotes.txt", true},
        {"text\\english\\dialog\\MISC.MSG", true},
        {"text\\english", false},            // a folder of rows
        {"text\\english\\QUOTES.TX", false}, // a row's beginning
        {"english\\QUOTES.TXT", false},      // a row's end
        {"data\\AI.TXT\\more", false},       // below a row
        {"", false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(names_a_row(index, c.path), c.expected);
    }
    free_row_index(index);
}

} // namespace
