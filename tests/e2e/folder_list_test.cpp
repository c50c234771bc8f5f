// A path list made from a folder (--paths DIR), end to end: the rows it makes and their order,
// the same patch as from the list that -a writes of it, the files it leaves out and tells, and
// the folders it refuses.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "patch_checker.h"

namespace {

namespace fs = std::filesystem;

class FolderList : public TempFolderTest {};

// A path in a message as the program shows it: with the host's separator alone.
std::string on_host(std::string path) {
    if (!PATCHMAKER_E2E_NATIVE) {
        std::replace(path.begin(), path.end(), '/', '\\');
    }
    return path;
}

// Wine reads its Unix command line and the names it lists in the locale's character set.
const run_options utf8_locale = [] {
    run_options options;
    options.environment = {"LC_ALL=C.UTF-8"};
    return options;
}();

// A copy of the game's data: nested folders, names in several letter cases, an old patch and
// file list at its top (no rows), and files of every kind a copy of the game holds (all rows).
void place_game(const fs::path& game) {
    write_file(game / "Color.pal", "abc");
    write_file(game / row_path("data\\AI.TXT"), "ai");
    write_file(game / row_path("data\\patch000.dat"), "a row: only the top's outputs are skipped");
    write_file(game / "font0.aaf", "aaf");
    write_file(game / "FONT0.FON", "fon");
    write_file(game / row_path("art\\critters\\HMJMPSAA.FRM"), random_bytes(300, 5));
    write_file(game / row_path("text\\english\\QUOTES.TXT"), "quotes");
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
                              "text\\english\\QUOTES.TXT\r\n";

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

// Three rows that no list may hold: names outside ASCII.
const std::string naive_row = "data\\naïve.txt";
const std::string french_row = "text\\français\\élan.msg";
const std::string german_row = "Über.pal";

// A row as a path below a folder, '/' between its components.
std::string below(const std::string& folder, std::string row) {
    std::replace(row.begin(), row.end(), '\\', '/');
    return folder.empty() ? row : folder + "/" + row;
}

// A copy of the game with what editors and file managers leave there, a note its own
// .patchignore names, a backup the game itself holds, and names no row can hold.
const std::vector<std::pair<std::string, std::string>> game_with_junk = {
    {"Color.pal", "abc"},
    {"data\\AI.TXT", "ai"},
    {"data\\OLD.BAK", "the game's own backup"},
    {"art\\critters\\Thumbs.db", "thumbnails"},
    {"desktop.ini", "[.ShellClassInfo]"},
    {"data\\AI.TXT~", "an editor's copy"},
    {"text\\english\\QUOTES.TXT~", "another"},
    {".patchignore", "# mine\r\nnotes.txt\r\n"},
    {"notes.txt", "the modder's notes"},
    {french_row, "French"},
    {german_row, "German"},
    {naive_row, "naive"},
};

const char* const junk_rows = "Color.pal\r\ndata\\AI.TXT\r\ndata\\OLD.BAK\r\n";

// What standard error says of the game's files left out, by the pattern of each (or each file,
// with `lists_ignored`); the names no row can hold are told each time, in the rows' order.
std::string junk_notices(bool lists_ignored) {
    std::string notices = "patchmaker: left out of the rows: 6 files of " + on_host("../game") +
                          " that patterns name";
    if (lists_ignored) {
        const std::pair<const char*, const char*> ignored[] = {
            {".patchignore", "\".patchignore\" (built in)"},
            {"art\\critters\\Thumbs.db", "\"Thumbs.db\" (built in)"},
            {"data\\AI.TXT~", "\"*~\" (built in)"},
            {"desktop.ini", "\"desktop.ini\" (built in)"},
            {"notes.txt", "\"notes.txt\" (.patchignore line 2)"},
            {"text\\english\\QUOTES.TXT~", "\"*~\" (built in)"},
        };
        notices += ":\n";
        for (const auto& [row, pattern] : ignored) {
            notices += "  " + on_host(below("../game", row)) + ": " + pattern + "\n";
        }
    } else {
        notices += " (--show-ignored lists them):\n"
                   "  2 by \"*~\" (built in)\n"
                   "  1 by \"Thumbs.db\" (built in)\n"
                   "  1 by \"desktop.ini\" (built in)\n"
                   "  1 by \".patchignore\" (built in)\n"
                   "  1 by \"notes.txt\" (.patchignore line 2)\n";
    }
    notices += "patchmaker: left out of the rows: 3 files of " + on_host("../game") +
               " whose names no row can hold:\n";
    for (const std::string& row : {naive_row, french_row, german_row}) {
        notices += "  " + refused_row(on_host(below("../game", row)), row) + "\n";
    }
    return notices;
}

// The game's files left out in every form that lists the folder: one run tells them all, and
// neither the list nor the patch holds them, though the mod folder holds a copy of each.
TEST_F(FolderList, LeavesOutWhatIsNotTheGamesAndTellsIt) {
    const fs::path mod = dir / "mod";
    for (const auto& [row, bytes] : game_with_junk) {
        write_file(dir / "game" / row_path(row), bytes);
        write_file(mod / row_path(row), row == "Color.pal"      ? "changed"
                                        : row == ".patchignore" ? "# the mod's own\n"
                                                                : bytes);
    }
    struct form {
        const char* name;
        std::vector<std::string> args;
        bool lists_ignored;
        bool is_listing;
    };
    const form forms[] = {
        {"a list", {"--paths", "../game", "-a"}, false, true},
        {"a list, each ignored file shown",
         {"--paths", "../game", "-a", "--show-ignored"},
         true,
         true},
        {"a run", {"--paths", "../game"}, false, false},
        {"a run, each ignored file shown", {"--paths", "../game", "--show-ignored"}, true, false},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.name);
        const run_result result = run_patchmaker(mod, f.args, utf8_locale);
        EXPECT_EQ(result.exit_status, 0) << result.output;
        expect_same(result.errors, junk_notices(f.lists_ignored), "standard error");
        if (f.is_listing) {
            EXPECT_EQ(read_file(mod / file_list_name), junk_rows);
            continue;
        }
        std::vector<std::string> names;
        for (const test_entry& entry : check_patch(read_file(mod / patch_name))) {
            names.push_back(entry.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Color.pal", "data\\AI.TXT", "data\\OLD.BAK"}));
    }

    // The list that -a wrote packs the same bytes, and its rows are taken whole.
    const std::string patch = read_file(mod / patch_name);
    const run_result from_folder =
        run_patchmaker(mod, {"--paths", "../game", "--full"}, utf8_locale);
    expect_same(read_file(mod / patch_name), patch, "patch of a full run");
    const run_result from_list = run_patchmaker(mod, {"--paths", file_list_name, "--full"});
    EXPECT_EQ(from_list.exit_status, 0);
    EXPECT_EQ(from_list.errors, "");
    EXPECT_EQ(from_list.output, from_folder.output);
    expect_same(read_file(mod / patch_name), patch, "patch from the list");
}

// --check counts each file of the listed folder that no row can name as left out, told once
// when it lies in the folder checked too.
TEST_F(FolderList, CheckCountsEveryNameNoRowCanHoldAsLeftOut) {
    const fs::path game = dir / "game";
    for (const auto& [row, bytes] : game_with_junk) {
        write_file(game / row_path(row), bytes);
    }
    const fs::path mod = dir / "mod";
    write_file(mod / "Color.pal", "changed");
    struct place {
        const char* name;
        fs::path folder;
        std::string listed; // the folder given with --paths, from the one checked
    };
    const place places[] = {{"the game's folder from a mod folder", mod, "../game"},
                            {"the folder checked itself", game, "."}};
    for (const place& p : places) {
        SCOPED_TRACE(p.name);
        const run_result result =
            run_patchmaker(p.folder, {"--check", "--paths", p.listed}, utf8_locale);
        EXPECT_EQ(result.exit_status, 1);
        for (const std::string& row : {naive_row, french_row, german_row}) {
            const std::string file = below("", row);
            const std::string shown = on_host(p.listed == "." ? file : below(p.listed, row));
            const std::string told = shown + ": no row can name it: the name has the character";
            const size_t at = result.output.find("\n  " + told);
            EXPECT_NE(at, std::string::npos) << shown << "\n" << result.output;
            // By its entry in the folder, or by its path in the listed one ("./data/..."): once.
            EXPECT_EQ(result.output.find(on_host(file) + ": no row", at + 3 + told.size()),
                      std::string::npos)
                << shown << " told twice\n"
                << result.output;
        }
    }
}

TEST_F(FolderList, RefusesAFolderWhoseFilesNoListCouldHold) {
    struct refusal {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // below the folder "game"
        std::string errors;
    };
    const std::string no_files = "patchmaker: game: holds no files\n";
    std::string past_size_limit; // 65 patterns of 1,024 bytes, each within its own limit
    for (int i = 0; i < 65; ++i) {
        past_size_limit += "*" + std::string(1023, static_cast<char>('a' + i % 26)) + "\n";
    }
    const refusal cases[] = {
        {"nothing but the outputs of a run",
         {{"patch000.dat", "x"}, {"filelist.TXT", "x"}},
         no_files},
        {"no files at all", {}, no_files},
        {"nothing but files left out",
         {{"Thumbs.db", "x"}, {"data\\con.txt", "x"}, {"text\\what?.msg", "x"}},
         "patchmaker: left out of the rows: 1 file of game that a pattern names (--show-ignored "
         "lists them):\n"
         "  1 by \"Thumbs.db\" (built in)\n"
         "patchmaker: left out of the rows: 2 files of game whose names no row can hold:\n"
         "  " +
             refused_row(on_host("game/data/con.txt"), "data\\con.txt") + "\n" + "  " +
             refused_row(on_host("game/text/what?.msg"), "text\\what?.msg") + "\n" +
             "patchmaker: game: holds no files but those left out above\n"},
        {"an ignore file that holds no pattern",
         {{"color.pal", "x"}, {".patchignore", std::string("*.txt\nab\0c\n", 11)}},
         "patchmaker: " + on_host("game/.patchignore") + ":2: has a NUL byte\n"},
        {"an ignore file whose patterns hold more than 64 KiB together",
         {{"color.pal", "x"}, {".patchignore", past_size_limit}},
         "patchmaker: " + on_host("game/.patchignore") +
             ": has more than 65536 bytes of "
             "patterns\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const refusal& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directories(case_dir / "game");
        for (const auto& [file, bytes] : c.files) {
            write_file(case_dir / "game" / row_path(file), bytes);
        }
        write_file(case_dir / patch_name, "an older patch");
        const run_result result = run_patchmaker(case_dir, {"--paths", "game"});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.output, banner());
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{"game", patch_name}));
        EXPECT_EQ(read_file(case_dir / patch_name), "an older patch");
    }
}

#if PATCHMAKER_E2E_NATIVE
// Names only POSIX can hold: two spellings of one name, and a file whose name a folder of
// another file has in another letter case. No row can be left out for them: which one?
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
        {"a file that another file's folder names",
         {"color.pal", "data", "DATA/ai.txt", "data.txt"},
         "game/DATA/ai.txt: \"DATA\\ai.txt\" lies in a folder that \"data\" names as a file"},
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

// A backslash inside a name, as some unzip tools make from an archive made on Windows: the
// file is left out and told, and the rest of the folder makes the list.
TEST_F(FolderList, LeavesOutNamesWithABackslash) {
    write_file(dir / "game" / "color.pal", "x");
    write_file(dir / "game" / "data\\AI.TXT", "x");
    write_file(dir / "game" / "art" / "a\\b.frm", "x");
    const run_result result = run_patchmaker(dir, {"--paths", "game", "-a"});
    EXPECT_EQ(result.exit_status, 0);
    const std::string why = ": has a backslash, which Windows cannot hold in a name (were they "
                            "meant to be folders?)\n";
    EXPECT_EQ(result.errors,
              "patchmaker: left out of the rows: 2 files of game whose names no row can hold:\n"
              "  game/art/a\\b.frm" +
                  why + "  game/data\\AI.TXT" + why);
    EXPECT_EQ(read_file(dir / file_list_name), "color.pal\r\n");
}
#endif

} // namespace
