// A path list made from a folder (--paths DIR), end to end: the rows it makes and their order,
// the same patch as from the list that -a writes of it, and the folders it refuses.

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

class FolderList : public TempFolderTest {};

// A copy of the game's data: nested folders, names in several letter cases, an old patch and
// file list at its top (no rows), and files of every kind a copy may hold (all rows).
void place_game(const fs::path& game) {
    write_file(game / "Color.pal", "abc");
    write_file(game / row_path("data\\AI.TXT"), "ai");
    write_file(game / row_path("data\\patch000.dat"), "a row: only the top's outputs are skipped");
    write_file(game / "font0.aaf", "aaf");
    write_file(game / "FONT0.FON", "fon");
    write_file(game / row_path("art\\critters\\HMJMPSAA.FRM"), random_bytes(300, 5));
    write_file(game / row_path("text\\english\\QUOTES.TXT"), "quotes");
    write_file(game / "Thumbs.db", "a row too: patterns never remove one");
    write_file(game / "_readme.txt", "underscore sorts below the letters");
    write_file(game / "PATCH000.DAT", "an old patch");
    write_file(game / "FileList.txt", "an old list");
    write_file(game / "00000000.tmp", "an old temp file");
    fs::create_directories(game / "empty" / "folder");
}

// The rows the game folder gives, in the table's order: letters folded down, so '_' and '\'
// come before them.
const char* const game_rows = "_readme.txt\r\n"
                              "art\\critters\\HMJMPSAA.FRM\r\n"
                              "Color.pal\r\n"
                              "data\\AI.TXT\r\n"
                              "data\\patch000.dat\r\n"
                              "font0.aaf\r\n"
                              "FONT0.FON\r\n"
                              "text\\english\\QUOTES.TXT\r\n"
                              "Thumbs.db\r\n";

TEST_F(FolderList, WritesEveryFileOfTheFolderAsARowInTheTablesOrder) {
    place_game(dir / "game");
    const fs::path work = dir / "work";
    fs::create_directory(work);
    const run_result result = run_patchmaker(work, {"--paths", "../game", "-a"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, banner() + "Creating file FileList.txt ... OK\n\nAll Done\n");
    EXPECT_EQ(read_file(work / file_list_name), game_rows);
}

TEST_F(FolderList, PacksWhatTheListMadeOfItPacks) {
    place_game(dir / "game");
    const fs::path mod = dir / "mod";
    fs::create_directory(mod);
    write_file(mod / row_path("data\\ai.txt"), "changed ai");
    write_file(mod / row_path("text\\english\\QUOTES.TXT"), std::string(4000, 'q'));
    write_file(mod / "notes.txt", "not a file of the game");

    const run_result from_folder = run_patchmaker(mod, {"--paths", "../game"});
    ASSERT_EQ(from_folder.exit_status, 0) << from_folder.output << from_folder.errors;
    const std::string patch = read_file(mod / patch_name);

    write_file(mod / "list.txt", game_rows);
    const run_result from_list = run_patchmaker(mod, {"--paths", "list.txt"});
    EXPECT_EQ(from_list.exit_status, 0);
    EXPECT_EQ(from_folder.output, from_list.output);
    EXPECT_EQ(from_folder.errors, "");
    expect_same(read_file(mod / patch_name), patch, "patch file");
}

TEST_F(FolderList, RefusesAFolderWhoseFilesNoListCouldHold) {
    struct refusal {
        const char* name;
        std::vector<std::string> files; // below the folder "game"
        std::string message;
    };
    const refusal cases[] = {
        {"a device name",
         {"color.pal", "data\\con.txt"},
         refused_row("game/data/con.txt", "data\\con.txt")},
        {"a name Windows refuses",
         {"text\\what?.msg"},
         refused_row("game/text/what?.msg", "text\\what?.msg")},
        {"nothing but the outputs of a run",
         {"patch000.dat", "filelist.TXT"},
         "game: holds no files"},
        {"no files at all", {}, "game: holds no files"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const refusal& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directories(case_dir / "game");
        for (const std::string& file : c.files) {
            write_file(case_dir / "game" / row_path(file), "x");
        }
        write_file(case_dir / patch_name, "an older patch");
        const run_result result = run_patchmaker(case_dir, {"--paths", "game"});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.output, banner());
        EXPECT_EQ(result.errors, "patchmaker: " + c.message + "\n");
        EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{"game", patch_name}));
        EXPECT_EQ(read_file(case_dir / patch_name), "an older patch");
    }
}

#if PATCHMAKER_E2E_NATIVE
// Names only POSIX can hold: two spellings of one name, and a backslash inside a name, as some
// unzip tools make from an archive made on Windows.
TEST_F(FolderList, RefusesNamesOnlyPosixCanHold) {
    struct refusal {
        const char* name;
        std::vector<std::string> files; // below "game", '/' between folders
        std::string message;
    };
    const refusal cases[] = {
        {"one name in two letter cases",
         {"data/AI.TXT", "data/ai.txt"},
         "game/data/ai.txt: \"data\\ai.txt\" repeats \"data\\AI.TXT\" with letter case ignored"},
        {"a backslash in a name",
         {"data\\AI.TXT"},
         "game/data\\AI.TXT: has a backslash in its name, which Windows cannot hold (was it "
         "meant to be folders?)"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const refusal& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path game = dir / std::to_string(i) / "game";
        for (const std::string& file : c.files) {
            write_file(game / file, "x");
        }
        const run_result result = run_patchmaker(game.parent_path(), {"--paths", "game", "-a"});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.errors, "patchmaker: " + c.message + "\n");
        EXPECT_FALSE(path_exists(game.parent_path() / file_list_name));
    }
}
#endif

} // namespace
