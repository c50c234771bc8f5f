// A list of paths given at run time (--paths FILE), end to end: the round trip through the file
// that -a writes, rows packed in the file's order, and lists refused before any file is touched.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "patch_checker.h"

namespace {

namespace fs = std::filesystem;

// A mod-shaped folder: files at rows of the table in several letter cases, a file the table
// does not name, and a folder where a row names a file.
void place_mod(const fs::path& at) {
    write_file(at / "color.pal", "abc");
    write_file(at / row_path("data\\ai.txt"), std::string(5000, 'a'));
    write_file(at / "FONT0.FON", random_bytes(700, 7));
    write_file(at / "font0.aaf", "");
    write_file(at / row_path("text\\english\\QUOTES.TXT"), "the quotes of the game\r\n");
    write_file(at / "notes.txt", "not a row");
    fs::create_directories(at / "scripts" / "network scripts.lnk");
}

struct outcome {
    run_result result;
    std::string patch; // "" when there is none
};

outcome run_in(const fs::path& at, const std::vector<std::string>& args,
               const char* threads = "1") {
    run_options options;
    options.environment = {std::string("PATCHMAKER_THREADS=") + threads};
    outcome o{run_patchmaker(at, args, options), ""};
    if (path_exists(at / patch_name)) {
        o.patch = read_file(at / patch_name);
    }
    return o;
}

class PathList : public TempFolderTest {};

TEST_F(PathList, FileListHandedBackGivesTheBuiltInRun) {
    const fs::path listed = dir / "listed";
    fs::create_directory(listed);
    ASSERT_EQ(run_patchmaker(listed, {"-a"}).exit_status, 0);
    const std::string file_list = read_file(listed / file_list_name);

    for (const bool has_files : {true, false}) {
        SCOPED_TRACE(has_files ? "a mod folder" : "an empty folder");
        const fs::path built_in = dir / (has_files ? "mod-built-in" : "empty-built-in");
        const fs::path from_list = dir / (has_files ? "mod-list" : "empty-list");
        for (const fs::path& at : {built_in, from_list}) {
            fs::create_directory(at);
            if (has_files) {
                place_mod(at);
            }
        }
        write_file(from_list / "FileList.txt", file_list);
        const outcome expected = run_in(built_in, {});
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(std::string("threads: ") + threads);
            const outcome actual = run_in(from_list, {"--paths", "FileList.txt"}, threads);
            EXPECT_EQ(actual.result.exit_status, expected.result.exit_status);
            expect_same(actual.result.output, expected.result.output, "transcript");
            expect_same(actual.patch, expected.patch, "patch file");
        }
        EXPECT_EQ(read_file(from_list / "FileList.txt"), file_list);
    }
}

TEST_F(PathList, PacksItsRowsInTheFileOrder) {
    // New paths, a real one in an order of its own, a row past the 34 bytes of the table's
    // longest, blank lines and a byte-order mark; the folder also holds a file of the table
    // that the list does not name.
    const std::vector<std::string> rows = {
        "mods\\Saddle Bags\\ITEMS.TXT",
        "text\\english\\QUOTES.TXT",
        "art\\intrface\\IFACE.FRM",
        "sound\\Speech\\narrator\\extra voices\\NAR_WELCOME_BACK_LONG.ACM",
    };
    const std::vector<std::string> contents = {"twelve bytes", std::string(3000, 'q'),
                                               random_bytes(500, 3), ""};
    std::string list = "\xEF\xBB\xBF\r\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        list += rows[i] + (i % 2 == 0 ? "\r\n\r\n" : "\n");
        write_file(dir / row_path(rows[i]), contents[i]);
    }
    write_file(dir / "paths.txt", list);
    write_file(dir / "color.pal", "abc");

    const outcome o = run_in(dir, {"--paths", "paths.txt"}, "2");
    EXPECT_EQ(o.result.exit_status, 0);
    const std::vector<test_entry> entries = check_patch(o.patch);
    ASSERT_EQ(entries.size(), rows.size());
    size_t previous = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(entries[i].name, rows[i]);
        EXPECT_EQ(entries[i].contents, contents[i]);
        // In the file's order; a row too long for the 40 columns widens its line.
        const size_t at = o.result.output.find(adding(rows[i]));
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_NE(o.result.output.find("Adding \"" + rows[3] + "\" [0 >> 0] OK\n"), std::string::npos);
    EXPECT_NE(o.result.output.find("\nSuccesfully added 4 files\n"), std::string::npos);
}

TEST_F(PathList, ReadsListsOfAnyEditorWithEitherSlash) {
    struct encoding {
        const char* name;
        std::string list; // "color.pal", "data/AI.TXT" and "text/english\\QUOTES.TXT"
    };
    const std::string text = "color.pal\r\ndata/AI.TXT\r\n\r\ntext/english\\QUOTES.TXT\r\n";
    // ASCII text as UTF-16 code units, one a byte, after the byte-order mark.
    const std::u16string units = u"\uFEFF" + std::u16string(text.begin(), text.end());
    const encoding encodings[] = {
        {"UTF-8", text},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
        {"UTF-16 little-endian", utf16(units, false)},
        {"UTF-16 big-endian", utf16(units, true)},
    };
    const std::vector<std::string> rows = {"color.pal", "data\\AI.TXT",
                                           "text\\english\\QUOTES.TXT"};
    for (size_t i = 0; i < std::size(encodings); ++i) {
        SCOPED_TRACE(encodings[i].name);
        const fs::path at = dir / std::to_string(i);
        fs::create_directory(at);
        write_file(at / "paths.txt", encodings[i].list);
        write_file(at / "color.pal", "abc");
        write_file(at / row_path("data\\AI.TXT"), "ai");
        write_file(at / row_path("text\\english\\QUOTES.TXT"), "quotes");
        const outcome o = run_in(at, {"--paths", "paths.txt"});
        EXPECT_EQ(o.result.exit_status, 0);
        EXPECT_EQ(o.result.errors, "");
        const std::vector<test_entry> entries = check_patch(o.patch);
        ASSERT_EQ(entries.size(), rows.size());
        for (size_t row = 0; row < rows.size(); ++row) {
            EXPECT_EQ(entries[row].name, rows[row]);
        }
        EXPECT_NE(o.result.output.find(adding(rows[1])), std::string::npos);
        ASSERT_EQ(run_patchmaker(at, {"--paths", "paths.txt", "-a"}).exit_status, 0);
        EXPECT_EQ(read_file(at / "FileList.txt"),
                  "color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r\n");
    }
}

TEST_F(PathList, RewritesTheListItWasGivenWithDashA) {
    // The list is read and closed before FileList.txt is emptied, so the user's rows survive:
    // the new file holds them with CR LF, without the mark and the blank lines.
    write_file(dir / "FileList.txt", "\xEF\xBB\xBFmods\\A.TXT\n\ncolor.pal\r\nart\\b c\\D.FRM");
    const run_result result = run_patchmaker(dir, {"--paths", "FileList.txt", "-a"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, banner() + "Creating file FileList.txt ... OK\n\nAll Done\n");
    EXPECT_EQ(read_file(dir / "FileList.txt"), "mods\\A.TXT\r\ncolor.pal\r\nart\\b c\\D.FRM\r\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"FileList.txt"}));
}

// A refused list or command line: the banner, the message on standard error, status 2, and
// every file as it was.
TEST_F(PathList, RefusedListTouchesNothing) {
    struct refusal {
        const char* name;
        std::vector<std::string> args;
        std::string list; // the bytes of paths.txt
        std::string message;
    };
    const std::string long_row = "data\\" + std::string(300, 'x') + ".txt";
    const refusal cases[] = {
        {"dot-dot",
         {"--paths", "paths.txt"},
         "color.pal\r\ndata\\..\\x.txt\r\n",
         refused_row("paths.txt:2", "data\\..\\x.txt")},
        {"absolute",
         {"--paths", "paths.txt"},
         "\\windows\\x.txt\n",
         refused_row("paths.txt:1", "\\windows\\x.txt")},
        {"drive", {"--paths", "paths.txt"}, "c:x.txt\n", refused_row("paths.txt:1", "c:x.txt")},
        {"the run's own output",
         {"--paths", "paths.txt"},
         "color.pal\nPATCH000.DAT\n",
         "paths.txt:2: \"PATCH000.DAT\" names a file that patchmaker writes itself"},
        {"UTF-16 without its mark",
         {"--paths", "paths.txt"},
         std::string("c\0o\0l\0o\0r\0.\0p\0a\0l\0\r\0\n\0", 22),
         "paths.txt: looks like UTF-16 without a byte-order mark; save it as UTF-8, or as UTF-16 "
         "with its mark"},
        {"device",
         {"--paths", "paths.txt"},
         "text\\Aux.msg\n",
         refused_row("paths.txt:1", "text\\Aux.msg")},
        {"trailing dot, counted after a mark and blank lines",
         {"--paths", "paths.txt"},
         "\xEF\xBB\xBF\r\n\r\ncolor.pal\r\nart.\\x\r\n",
         refused_row("paths.txt:4", "art.\\x")},
        {"refused character",
         {"--paths", "paths.txt"},
         "a\\b?.txt\n",
         refused_row("paths.txt:1", "a\\b?.txt")},
        {"not ASCII",
         {"--paths", "paths.txt"},
         "caf\xC3\xA9.txt\n",
         refused_row("paths.txt:1", "caf\xC3\xA9.txt")},
        {"repeat in other letter case",
         {"--paths", "paths.txt"},
         "data\\AI.TXT\ncolor.pal\nDATA\\ai.txt\n",
         "paths.txt:3: \"DATA\\ai.txt\" repeats line 1 \"data\\AI.TXT\" with letter case ignored"},
        {"a folder of another row",
         {"--paths", "paths.txt"},
         "data\\AI.TXT\nData\n",
         "paths.txt:2: \"Data\" names a folder that holds line 1 \"data\\AI.TXT\""},
        {"a huge line",
         {"--paths", "paths.txt"},
         "color.pal\n" + long_row + "\n",
         "paths.txt:2: \"" + long_row.substr(0, 60) + "...\" is 309 bytes long, more than 255"},
        {"a NUL byte",
         {"--paths", "paths.txt"},
         std::string("color.pal\nda\0ta\n", 15),
         "paths.txt:2: has a NUL byte"},
        {"empty", {"--paths", "paths.txt"}, "", "paths.txt: holds no paths"},
        {"blank lines only",
         {"--paths", "paths.txt"},
         "\xEF\xBB\xBF\r\n\n",
         "paths.txt: holds no paths"},
        {"missing", {"--paths", "missing.txt"}, "color.pal\n", "missing.txt: no such file"},
        {"no file name",
         {"--paths"},
         "color.pal\n",
         "--paths needs the name of a list file or a folder"},
        {"twice",
         {"--paths", "paths.txt", "--paths", "paths.txt"},
         "color.pal\n",
         "--paths is given twice"},
        {"unknown argument",
         {"--check", "-x"},
         "color.pal\n",
         "Unknown argument \"-x\"; patchmaker --help lists them"},
        {"check with -a",
         {"--paths", "paths.txt", "--check", "-a"},
         "color.pal\n",
         "--check and -a cannot be used together"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const refusal& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / "paths.txt", c.list);
        write_file(case_dir / "color.pal", "abc");
        write_file(case_dir / row_path("data\\AI.TXT"), "ai");
        write_file(case_dir / patch_name, "an older patch");
        write_file(case_dir / file_list_name, "an older list");
        const run_result result = run_patchmaker(case_dir, c.args);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.output, banner());
        EXPECT_EQ(result.errors, "patchmaker: " + c.message + "\n");
        EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{file_list_name, "color.pal", "data",
                                                                patch_name, "paths.txt"}));
        EXPECT_EQ(read_file(case_dir / patch_name), "an older patch");
        EXPECT_EQ(read_file(case_dir / file_list_name), "an older list");
        EXPECT_EQ(read_file(case_dir / "paths.txt"), c.list);
    }
}

} // namespace

namespace {

// A folder that gives the newer forms something to say on standard error: a row found in two
// letter-case spellings where the host can hold both, a file no row names, an old patch.
void place_noisy_mod(const fs::path& at) {
    write_file(at / row_path("text\\english\\QUOTES.TXT"), "edited");
    if (PATCHMAKER_E2E_NATIVE) {
        write_file(at / row_path("text\\ENGLISH\\QUOTES.TXT"),
                   "stale copy from an extracted patch");
    }
    write_file(at / "notes.txt", "mine");
    write_file(at / patch_name, "an older patch");
}

TEST_F(PathList, SeedCommandLinesWriteNothingToStandardError) {
    const std::vector<std::vector<std::string>> command_lines = {
        {},         {"-a"},   {"-A", "--check"},
        {"--help"}, {"/?"},   {"--version"},
        {"-x"},     {"--ch"}, {"x", "--paths", "nothere.txt"},
    };
    for (size_t i = 0; i < command_lines.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path at = dir / std::to_string(i);
        fs::create_directory(at);
        place_noisy_mod(at);
        const run_result result = run_patchmaker(at, command_lines[i]);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.errors, "");
    }
}

#if PATCHMAKER_E2E_NATIVE
// Only a host where names may differ in letter case alone can hold the twins.
TEST_F(PathList, TellsOfALetterCaseTwinOnStandardErrorOnly) {
    const fs::path seed = dir / "seed";
    const fs::path newer = dir / "newer";
    for (const fs::path& at : {seed, newer}) {
        fs::create_directory(at);
        place_noisy_mod(at);
    }
    write_file(newer / "list.txt", "color.pal\ntext\\english\\QUOTES.TXT\n");
    write_file(seed / "list.txt", "color.pal\ntext\\english\\QUOTES.TXT\n");
    const run_result plain = run_patchmaker(seed, {});
    const run_result listed = run_patchmaker(newer, {"--paths", "list.txt"});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(listed.output, plain.output) << "the transcript is the seed run's";
    EXPECT_EQ(read_file(newer / patch_name), read_file(seed / patch_name));
    EXPECT_EQ(listed.errors, "patchmaker: \"text\\english\\QUOTES.TXT\" is in this folder in more "
                             "than one letter case: text/english/QUOTES.TXT is packed, "
                             "text/ENGLISH/QUOTES.TXT is not\n");
}
#endif

} // namespace
