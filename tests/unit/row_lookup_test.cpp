// The row lookup below a mod folder: how open_row finds a table row's file whatever its letter
// case, and what it refuses. Run where the host matches names by their exact bytes.

#include "row_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform.h"
#include "refusing_heap.h"
#include "temp_folder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The lookup of the test's walk: open_row resolves rows relative to the working directory and
// keeps the listings it read in it. Made afresh for each test, and for each case of a table.
row_lookup lookup;

// Gives each test a fresh working directory and a cold lookup.
class InWorkingFolder : public WorkingFolderTest {
  protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        lookup = {};
    }

    void TearDown() override {
        lookup = {};
        WorkingFolderTest::TearDown();
    }

    // Makes the working directory a fresh folder of its own for case `i` of a table, with a
    // cold lookup.
    void enter_case(size_t i) const {
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        fs::current_path(case_dir);
        lookup = {};
    }
};

class OpenRow : public InWorkingFolder {};

// Opens `row` and returns what the handle reads, or "(refused)" when open_row gives -1.
std::string open_and_read(const char* row) {
    const int fd = open_row(&lookup, row);
    if (fd < 0) {
        return "(refused)";
    }
    char buffer[256];
    const int64_t got = read_fd(fd, buffer, sizeof buffer);
    EXPECT_EQ(close_fd(fd), 0);
    return got < 0 ? "(read failed)" : std::string(buffer, static_cast<size_t>(got));
}

TEST_F(OpenRow, FindsTheRowWhateverItsLetterCase) {
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // path on disk, content
        const char* table_row;
        std::string expected; // what the opened file holds, or "(refused)"
    };
    const row rows[] = {
        {"exact spelling", {{"data/AI.TXT", "exact"}}, "data\\AI.TXT", "exact"},
        {"file name in other case", {{"data/ai.txt", "lower"}}, "data\\AI.TXT", "lower"},
        {"folder in other case", {{"DATA/AI.TXT", "folder"}}, "data\\AI.TXT", "folder"},
        {"every level in other case",
         {{"Art/cRITTERS/Hmjmps.Frm", "deep"}},
         "art\\critters\\HMJMPS.FRM",
         "deep"},
        {"blank in a name",
         {{"SCRIPTS/Network Scripts.LNK", "blank"}},
         "scripts\\network scripts.lnk",
         "blank"},
        {"exact spelling wins over earlier names",
         {{"COLOR.PAL", "upper"}, {"Color.pal", "mixed"}, {"color.pal", "exact"}},
         "color.pal",
         "exact"},
        {"else the first in byte order",
         {{"color.pal", "lower"}, {"COLOR.PAL", "upper"}, {"Color.pal", "mixed"}},
         "cOLOR.PAL",
         "upper"},
        {"exact folder spelling wins over earlier folders",
         {{"DATA/AI.TXT", "upper folder"},
          {"Data/AI.TXT", "mixed folder"},
          {"data/AI.TXT", "exact folder"}},
         "data\\ai.txt",
         "exact folder"},
        {"absent beside names of the same length",
         {{"sound/SFX/WRD_0013.ACM", "before"}, {"sound/sfx/wrd_0015.acm", "after"}},
         "sound\\SFX\\WRD_0014.ACM",
         "(refused)"},
        {"absent beside a longer and a shorter name",
         {{"data/AI.TXTX", "longer"}, {"data/AI.TX", "shorter"}},
         "data\\ai.txt",
         "(refused)"},
        {"the first folder in byte order",
         {{"data/AI.TXT", "lower folder"}, {"DATA/AI.TXT", "upper folder"}},
         "Data\\AI.TXT",
         "upper folder"},
        {"absent", {{"data/AI.TXT", "x"}}, "data\\AI.TX", "(refused)"},
        {"a longer name is no match", {{"color.pal2", "x"}}, "color.pal", "(refused)"},
        {"a file where a folder is expected", {{"data", "x"}}, "data\\AI.TXT", "(refused)"},
        {"backslash is a separator, not a name character",
         {{"data\\AI.TXT", "one name"}},
         "data\\AI.TXT",
         "(refused)"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        enter_case(i);
        for (const auto& [path, content] : rows[i].files) {
            write_file(path, content);
        }
        EXPECT_EQ(open_and_read(rows[i].table_row), rows[i].expected);
        fs::current_path(dir);
    }
}

TEST_F(OpenRow, RefusesWhatIsNotARegularFile) {
    ASSERT_EQ(mkdir("color.pal", 0777), 0);
    ASSERT_EQ(mkdir("DATA", 0777), 0);
    ASSERT_EQ(mkdir("DATA/AI.TXT", 0777), 0);
    // Opened plainly, a FIFO with no writer would block the probe for ever.
    ASSERT_EQ(mkfifo("font0.aaf", 0666), 0);
    ASSERT_EQ(mkfifo("Font0.FON", 0666), 0);
    EXPECT_LT(open_row(&lookup, "color.pal"), 0);
    EXPECT_LT(open_row(&lookup, "data\\AI.TXT"), 0);
    EXPECT_LT(open_row(&lookup, "font0.aaf"), 0);
    EXPECT_LT(open_row(&lookup, "FONT0.FON"), 0);
}

TEST_F(OpenRow, GoesBackToTheNextSpellingWhenABranchLeadsNowhere) {
    // Each case is a folder where one spelling of a name comes first in byte order but leads
    // to no regular file, and a later spelling does.
    struct row {
        const char* name;
        std::vector<const char*> folders;                       // made first, in this order
        std::vector<std::pair<const char*, const char*>> files; // path, content
        std::vector<std::pair<const char*, const char*>> links; // link path, target
        const char* table_row;
        const char* expected;
    };
    const row rows[] = {
        {"a first folder without the next level",
         {"TEXT/notes"},
         {{"Text/English/quotes.txt", "found"}},
         {},
         "text\\english\\QUOTES.TXT",
         "found"},
        {"a folder spelled like the file",
         {"text/english/Quotes.txt"},
         {{"text/english/quotes.txt", "found"}},
         {},
         "text\\english\\QUOTES.TXT",
         "found"},
        {"a dangling link spelled like the file",
         {},
         {{"text/english/quotes.txt", "found"}},
         {{"text/english/QUOTES.txt", "missing"}},
         "text\\english\\QUOTES.TXT",
         "found"},
        {"a file spelled like the folder",
         {},
         {{"DATA", "not a folder"}, {"DaTa/ai.TXT", "found"}},
         {},
         "data\\AI.TXT",
         "found"},
        {"a folder at the exact spelling of the file",
         {"color.pal"},
         {{"COLOR.PAL", "found"}},
         {},
         "color.pal",
         "found"},
        {"no spelling leads to a file",
         {"TEXT/notes", "Text/English"},
         {},
         {{"text/english", "nowhere"}},
         "text\\english\\QUOTES.TXT",
         "(refused)"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        enter_case(i);
        for (const char* folder : rows[i].folders) {
            fs::create_directories(folder);
        }
        for (const auto& [path, content] : rows[i].files) {
            write_file(path, content);
        }
        for (const auto& [path, target] : rows[i].links) {
            fs::create_directories(fs::path(path).parent_path());
            fs::create_symlink(target, path);
        }
        EXPECT_EQ(open_and_read(rows[i].table_row), rows[i].expected);
        fs::current_path(dir);
    }
}

TEST_F(OpenRow, ListsEachFolderOnceWhileGoingBack) {
    // After a first walk has listed every folder, a file added on the branch tried second is
    // not seen: the listings in use are the ones read before.
    fs::create_directories("TEXT/notes");
    fs::create_directories("Text/English");
    EXPECT_EQ(open_and_read("text\\english\\QUOTES.TXT"), "(refused)");
    write_file("Text/English/quotes.txt", "late");
    EXPECT_EQ(open_and_read("text\\english\\QUOTES.TXT"), "(refused)");
    lookup = {};
    EXPECT_EQ(open_and_read("text\\english\\QUOTES.TXT"), "late");
}

// A row of `count` components: `count - 1` folder components, alternating between the two
// spellings when `mixed`, then `file`.
std::string row_through(size_t count, bool mixed, const std::string& file) {
    std::string row;
    for (size_t i = 0; i + 1 < count; ++i) {
        row += mixed && i % 2 == 1 ? "A\\" : "a\\";
    }
    return row + file;
}

TEST_F(OpenRow, SearchesAFolderReachedByManyPathsOncePerLevel) {
    // Two links to the folder itself offer two paths at every level: a search that tried every
    // path would try 2^39 before giving up on a 40-component row, and never end.
    fs::create_symlink(".", "a");
    fs::create_symlink(".", "A");
    write_file("QUOTES.TXT", "found");
    EXPECT_EQ(open_and_read(row_through(40, false, "missing.txt").c_str()), "(refused)");
    EXPECT_EQ(open_and_read(row_through(40, true, "MISSING.TXT").c_str()), "(refused)");
    // Links inside are still followed, spelling by spelling.
    std::string found_at;
    const std::string row = row_through(30, true, "quotes.txt");
    const int fd = open_row(&lookup, row.c_str(), &found_at);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(close_fd(fd), 0);
    std::string expected = row.substr(0, row.size() - std::strlen("quotes.txt")) + "QUOTES.TXT";
    std::replace(expected.begin(), expected.end(), '\\', '/');
    EXPECT_EQ(found_at, expected);
}

// The lowest handle number free now: a handle left open by mistake takes it.
int lowest_free_handle() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);
    return fd;
}

TEST_F(OpenRow, AnswersRefusedMemoryWithNoHandleAndNoListingInPart) {
    // Refuses each allocation of a lookup in turn: in the listings (names long enough to take
    // memory of their own), in the search and in found_at. After each refusal the same row is
    // asked again with the listings the refusal left: a listing kept in part would miss names.
    fs::create_directories("TEXT/notes");
    for (int i = 0; i < 8; ++i) {
        write_file("Text/English/a_rather_long_name_for_a_file_" + std::to_string(i) + ".txt", "x");
    }
    write_file("Text/English/quotes.txt", "found");
    const char* row = "text\\english\\QUOTES.TXT";
    const int lowest = lowest_free_handle();
    bool was_refused = true;
    for (long refused = 1; was_refused; ++refused) {
        SCOPED_TRACE("allocation " + std::to_string(refused) + " refused");
        lookup = {};
        std::string found_at;
        found_at.reserve(64); // its own memory taken before the count starts
        allocations_before_refusal = refused;
        const int fd = open_row(&lookup, row, &found_at);
        was_refused = allocations_before_refusal == 0;
        allocations_before_refusal = 0;
        if (was_refused) {
            EXPECT_EQ(fd, open_refused_memory);
            EXPECT_EQ(lowest_free_handle(), lowest);
            EXPECT_EQ(open_and_read(row), "found");
        } else {
            // The lookup needed fewer allocations than `refused`: each one was refused once.
            ASSERT_GE(fd, 0);
            EXPECT_EQ(close_fd(fd), 0);
            EXPECT_EQ(found_at, "Text/English/quotes.txt");
            EXPECT_GT(refused, 10);
        }
    }
}

TEST_F(OpenRow, FollowsLinksOnlyWhileTheyStayInsideTheWorkingFolder) {
    const fs::path work = dir / "work";
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "text");
    write_file((outside / "secret.txt").string(), "secret");
    write_file((outside / "text/quotes.txt").string(), "secret");
    write_file((work / "assets/real.pal").string(), "inside");
    write_file((work / "assets/AI.TXT").string(), "inside");
    fs::current_path(work);
    lookup = {};
    struct row {
        const char* name;
        const char* link;
        std::string target;
        const char* table_row;
        const char* expected;
    };
    const row rows[] = {
        {"file link inside", "color.pal", "assets/real.pal", "color.pal", "inside"},
        {"folder link inside", "data", "assets", "data\\AI.TXT", "inside"},
        {"absolute file link outside", "font0.aaf", (outside / "secret.txt").string(), "font0.aaf",
         "(refused)"},
        {"relative file link outside", "FONT0.FON", "../outside/secret.txt", "FONT0.FON",
         "(refused)"},
        {"folder link outside", "text", (outside / "text").string(), "text\\QUOTES.TXT",
         "(refused)"},
        {"absolute file link inside", "abs.pal", (work / "assets/real.pal").string(), "abs.pal",
         "inside"},
        {"absolute folder link inside", "absdir", (work / "assets").string(), "absdir\\AI.TXT",
         "inside"},
        {"relative link that leaves and comes back", "back.pal", "../work/assets/real.pal",
         "back.pal", "inside"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::create_symlink(r.target, r.link);
        lookup = {};
        EXPECT_EQ(open_and_read(r.table_row), r.expected);
    }
}

TEST_F(OpenRow, ANewLookupFindsLaterCreatedFolders) {
    EXPECT_EQ(open_and_read("data\\AI.TXT"), "(refused)");
    write_file("DATA/ai.txt", "late");
    // The working directory was listed before DATA existed, and is listed once per run.
    EXPECT_EQ(open_and_read("data\\AI.TXT"), "(refused)");
    lookup = {};
    EXPECT_EQ(open_and_read("data\\AI.TXT"), "late");
}

} // namespace
