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

// The typo index holds at most 64 MiB, counted as 16 bytes for each byte of a folder's rows
// (and one more a row) when the folder is first asked for. A folder of long paths that takes
// all but 256 bytes of that leaves no room for one more folder: a file there is then sought by
// its file name alone, and a typo in its name finds nothing, where it would have found its row
// had that folder been asked for first.
TEST(LikelyRows, SearchesAFolderPastTheIndexBoundByFileNameAlone) {
    const std::string long_folder(240, 'f'); // rows of 240 + 1 + 10 bytes: 252 x 16 bytes each
    const size_t long_rows = 16644;          // 67,108,608 bytes: 256 short of 64 MiB
    std::vector<std::string> texts;
    for (size_t i = 0; i < long_rows; ++i) {
        const std::string number = std::to_string(1000000000 + i);
        texts.push_back(long_folder + "\\" + number);
    }
    texts.push_back("text\\english\\QUOTES.TXT"); // 25 x 16 = 400 bytes: fits alone
    texts.push_back("backup\\MISC.MSG");
    std::vector<const char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    const path_list list = {pointers.data(), static_cast<uint32_t>(pointers.size()), nullptr,
                            nullptr};
    const uint32_t quotes = static_cast<uint32_t>(long_rows);
    const uint32_t misc = quotes + 1;

    row_index* first = index_rows(&list);
    EXPECT_EQ(likely_rows(first, "text\\english\\QUOTS.TXT", 3), std::vector<uint32_t>{quotes});
    free_row_index(first);

    row_index* index = index_rows(&list);
    const std::string near_long = long_folder + "\\" + std::to_string(1000000000 + 7) + "x";
    EXPECT_EQ(likely_rows(index, near_long, 3), std::vector<uint32_t>{7}); // the long folder in
    EXPECT_EQ(likely_rows(index, "text\\english\\QUOTS.TXT", 3), std::vector<uint32_t>{});
    EXPECT_EQ(likely_rows(index, "text\\english\\MISC.MSG", 3), std::vector<uint32_t>{misc});
    free_row_index(index);
}

} // namespace
