// --check end to end: what a run would pack, every file it would leave out with the row it was
// likely meant for, the exit status a script can gate on, and a folder left as it was.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if PATCHMAKER_E2E_NATIVE
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Every file and folder below `at` with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> snapshot(const fs::path& at) {
    // Keys are paths relative to `at` with '/' separators on every host, so snapshots taken in
    // different runs compare name by name; std::map keeps them sorted, so the comparison does not
    // depend on the order the walk returns them in.
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> entries;
    // With default options the iterator does not descend through a link to a folder, so a linked
    // folder shows up as one entry and its target's contents are not listed.
    for (const auto& entry : fs::recursive_directory_iterator(at)) {
        const fs::path path = entry.path();
        // is_regular_file() follows links, so a link to a file is excluded explicitly; otherwise
        // file_size() would report the target's size, not the link's.
        const bool is_file = entry.is_regular_file() && !entry.is_symlink();
        // A link's time is the default value because last_write_time() follows the link: the entry
        // would change with its target's time, and would throw if the target were gone.
        entries[fs::relative(path, at).generic_string()] = {
            is_file ? fs::file_size(path) : 0,
            fs::symlink_status(path).type() == fs::file_type::symlink ? fs::file_time_type{}
                                                                      : fs::last_write_time(path)};
    }
    // Directories get size 0, so for them the snapshot compares only presence and modification
    // time.
    return entries;
}

// Each test here works below `dir`, the per-test folder that TempFolderTest provides.
class CheckMode : public TempFolderTest {};

// One folder with a bit of everything; its transcript is pinned in tests/e2e/expected/.
TEST_F(CheckMode, NamesEveryFileARunWouldLeaveOut) {
    // The run happens in `mod`, a folder below `dir`, so the link target written at `dir` is
    // outside the folder being checked.
    const fs::path mod = dir / "mod";
    fs::create_directory(mod);
    // Five rows, CRLF-ended and backslash-separated; each file written below stands against one of
    // them (or none), and the pinned transcript must tie every left-out file to its likeliest row.
    write_file(mod / "paths.txt", "color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r\n"
                                  "art\\interface\\IFACE.FRM\r\nsound\\SFX\\DOOR_OPEN.ACM\r\n");
    write_file(mod / "color.pal", "abc");                           // found as listed
    write_file(mod / row_path("Data\\ai.txt"), "ai");               // found in other letter case
    write_file(mod / row_path("text\\english\\QUOTS.TXT"), "typo"); // a letter missing
    write_file(mod / row_path("art\\intrface\\IFACE.FRM"),
               "wrong folder");                         // the right name elsewhere
    write_file(mod / "notes.txt", "no row is like it"); // nothing close
    // These two are the run's own output names, so the transcript shows how --check treats them,
    // and the snapshot proves that --check neither rewrites nor removes them.
    write_file(mod / patch_name, "an older patch");     // the run's own files
    write_file(mod / file_list_name, "an older list");
#if PATCHMAKER_E2E_NATIVE
    // Only where names differ in letter case alone, and links are the host's own.
    write_file(mod / "COLOR.PAL", "ABC");
    // The link made below points here, outside `mod`, so the row's name is present in the folder
    // but its bytes lie elsewhere.
    write_file(dir / "elsewhere.acm", "not in the folder");
    fs::create_directories(mod / "sound" / "SFX");
    fs::create_symlink(dir / "elsewhere.acm", mod / "sound" / "SFX" / "DOOR_OPEN.ACM");
    // Each host has its own golden transcript, since the native run adds the case twin and the
    // link that the other host does not get.
    const char* golden = "check_posix.txt";
#else
    const char* golden = "check_windows.txt";
#endif
    // Taken after every file and link exists and before the run, so any entry the run adds,
    // removes or touches makes the snapshot differ at the end.
    const auto before = snapshot(mod);

    // --paths comes before --check here; the gate test puts them the other way, so both orders are
    // exercised.
    const run_result result = run_patchmaker(mod, {"--paths", "paths.txt", "--check"});
    EXPECT_FALSE(result.signaled);
    // 1 because files such as notes.txt would be left out; 0 is kept for a folder where something
    // is packed and nothing is left out.
    EXPECT_EQ(result.exit_status, 1);
#if PATCHMAKER_E2E_NATIVE
    // The exact-case name wins: color.pal matches the row as written and is packed, and its twin
    // COLOR.PAL is named on stderr as not packed.
    EXPECT_EQ(result.errors, "patchmaker: \"color.pal\" is in this folder in more than one letter "
                             "case: color.pal is packed, COLOR.PAL is not\n");
#endif
    // The transcript starts with the banner and then must match the golden file byte for byte.
    expect_same(result.output, banner() + read_file(PATCHMAKER_E2E_EXPECTED_DIR / row_path(golden)),
                "transcript");
    // The folder is compared whole, by names, sizes and times.
    EXPECT_EQ(snapshot(mod), before) << "--check changed the folder";
}

// The exit status is a gate: 0 only when a run would pack something and leave nothing out.
// --check then --paths, and the built-in table, read the same way.
TEST_F(CheckMode, EndsWithOneOnlyWhenAFileWouldBeLeftOut) {
    // One folder layout, the arguments of one run, the report expected after the banner, and the
    // exit status expected for it.
    struct gate {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string output; // after the banner
        int status;
    };
    // The line a report prints under a heading that has nothing to list.
    const std::string none = "  none\n";
    // A path in the folder as the report shows it: with the host's separators.
    const auto on_host = [](std::string path) {
        // The macro is tested in a plain if, so the lambda compiles on every host; only the
        // non-native host swaps separators, turning "data/AI.TXT~" into "data\AI.TXT~".
        if (!PATCHMAKER_E2E_NATIVE) {
            std::replace(path.begin(), path.end(), '/', '\\');
        }
        return path;
    };
    // Worked through the last case: color.pal is packed from the built-in table and readme.md is
    // named by no row, so 1 packed and 1 left out give status 1; ignored files count as neither
    // packed nor left out.
    const gate cases[] = {
        {"an empty folder",
         {},
         {"--check"},
         "Files a run would pack:\n" + none +
             "\nFiles in this folder that a run would leave out:\n" + none +
             "\n0 files would be packed, 0 files in this folder would be left out.\n"
             "Not ready: no listed file is in this folder, so a run would make no patch; give "
             "--paths the list of your copy of the game, or run in the mod's folder.\n",
         1},
        {"only files no row names, all of them ignored",
         {{"notes.bak", "old"}, {"desktop.ini", "[x]"}},
         {"--check"},
         "Files a run would pack:\n" + none +
             "\nFiles in this folder that a run would leave out:\n" + none +
             "\n2 files in this folder are ignored by .patchignore or a built-in pattern "
             "(--show-ignored lists them).\n"
             "\n0 files would be packed, 0 files in this folder would be left out.\n"
             "Not ready: no listed file is in this folder, so a run would make no patch; give "
             "--paths the list of your copy of the game, or run in the mod's folder.\n",
         1},
        {"a ready folder with the modder's own files in it",
         {{"color.pal", "abc"},
          {".patchignore", "# mine\r\n*.txt\r\nwork/\r\n"},
          {"README mod.txt", "read me"},
          {"work\\sketch.frm", "draft"},
          {"data\\AI.TXT~", "editor copy"}},
         {"--check"},
         "Files a run would pack:\n  color.pal (3 bytes)\n"
         "\nFiles in this folder that a run would leave out:\n" +
             none +
             "\n4 files in this folder are ignored by .patchignore or a built-in pattern "
             "(--show-ignored lists them).\n"
             "\n1 file would be packed, 0 files in this folder would be left out.\n",
         0},
        {"the same, with the ignored files shown",
         {{"color.pal", "abc"},
          {".patchignore", "# mine\r\n*.txt\r\nwork/\r\n"},
          {"README mod.txt", "read me"},
          {"work\\sketch.frm", "draft"},
          {"data\\AI.TXT~", "editor copy"}},
         {"--check", "--show-ignored"},
         "Files a run would pack:\n  color.pal (3 bytes)\n"
         "\nFiles in this folder that a run would leave out:\n" +
             none +
             "\nFiles in this folder that patterns ignore:\n"
             "  .patchignore: \".patchignore\" (built in)\n"
             "  README mod.txt: \"*.txt\" (.patchignore line 2)\n"
             "  " +
             on_host("data/AI.TXT~") + ": \"*~\" (built in)\n" + "  " + on_host("work/sketch.frm") +
             ": \"work/\" (.patchignore line 3)\n"
             "\n1 file would be packed, 0 files in this folder would be left out.\n",
         0},
        {"a row wins over a pattern",
         {{"text\\english\\QUOTES.TXT", "quotes"}, {".patchignore", "*.txt\n"}},
         {"--check"},
         "Files a run would pack:\n  text\\english\\QUOTES.TXT (6 bytes), packed though "
         "\"*.txt\" (.patchignore line 1) matches it: a row names it\n"
         "\nFiles in this folder that a run would leave out:\n" +
             none +
             "\n1 file in this folder is ignored by .patchignore or a built-in pattern "
             "(--show-ignored lists them).\n"
             "\n1 file would be packed, 0 files in this folder would be left out.\n",
         0},
        {"only listed files, and the list itself",
         {{"color.pal", "abc"}, {"list.txt", "color.pal\n"}},
         {"--check", "--paths", "list.txt"},
         "Files a run would pack:\n  color.pal (3 bytes)\n\nFiles in this folder that a run would "
         "leave out:\n" +
             none + "\n1 file would be packed, 0 files in this folder would be left out.\n",
         0},
        {"a list made two folders too high: the whole prefix is named",
         {{"MAPS\\temple.map", "map"},
          {"list.txt", "Game\\DATA\\MAPS\\temple.map\r\nGAME\\DATA\\color.pal\r\n"}},
         {"--check", "--paths", "list.txt"},
         "Files a run would pack:\n" + none +
             "\nFiles in this folder that a run would leave out:\n  " + on_host("MAPS/temple.map") +
             "\n\nEvery row of the list begins with \"Game\\DATA\\\", and nothing in this "
             "folder lies in a folder of that name: the list was probably made 2 folders too "
             "high. Make it again from inside \"Game\\DATA\", or drop \"Game\\DATA\\\" from "
             "every row.\n"
             "\n0 files would be packed, 1 file in this folder would be left out.\n"
             "Not ready: every row has \"Game\\DATA\\\" too many; drop it from every row, or "
             "make the list again from inside \"Game\\DATA\".\n",
         1},
        {"one file no row names",
         {{"color.pal", "abc"}, {"readme.md", "#"}},
         {"--check"},
         "Files a run would pack:\n  color.pal (3 bytes)\n\nFiles in this folder that a run would "
         "leave out:\n  readme.md\n\n1 file would be packed, 1 file in this folder would be left "
         "out.\nNot ready: 1 file would be left out; name it in .patchignore, move it, or give "
         "--paths a list file that names it.\n",
         1},
    };
    // Each case runs in its own folder dir/i, so no case sees another's files.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const gate& c = cases[i];
        // On a failure, gtest names the case whose expectation broke.
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        for (const auto& [row, bytes] : c.files) {
            // A backslash row such as "work\sketch.frm" becomes a file inside a subfolder, which
            // is why the report shows it as work/sketch.frm on the native host.
            write_file(case_dir / row_path(row), bytes);
        }
        const run_result result = run_patchmaker(case_dir, c.args);
        EXPECT_EQ(result.exit_status, c.status);
        // The whole output is compared, so a missing, extra or reordered line fails the case.
        EXPECT_EQ(result.output, banner() + c.output);
    }
}

// A report that is not ready ends with what to do, fitted to why: files to place, a folder
// above the mod, a list made too high, or nothing of the list here at all.
TEST_F(CheckMode, EndsWithTheNextStep) {
    // Each case needs only its report's last line and at most one other line, not the whole
    // report.
    struct step {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string line; // a line the report must hold ("" = none but the last)
        std::string last; // the report's last line
    };
    const auto on_host = [](std::string path) {
        if (!PATCHMAKER_E2E_NATIVE) {
            std::replace(path.begin(), path.end(), '/', '\\');
        }
        return path;
    };
    // The same --check with a list is used for every case, so only the folder's contents change
    // what the last line advises.
    const std::vector<std::string> with_list = {"--check", "--paths", "paths.txt"};
    const std::string list = "color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r\n";
    // The plural tail shared by the cases where more than one file is left out beside a list; the
    // singular form is spelled out in its own cases.
    const std::string add_them = "add them to the list, name them in .patchignore, or move them.";
    // Every case here is expected to end with status 1; each differs in why the folder is not
    // ready, and so in its advice.
    const step cases[] = {
        {"files left out beside files found",
         {{"paths.txt", list}, {"color.pal", "abc"}, {"notes.txt", "n"}, {"data\\AI.TXT.old", "a"}},
         with_list,
         "",
         "Not ready: 2 files would be left out; " + add_them},
        {"a typo beside the file it was meant for says that file is here too",
         {{"paths.txt", list},
          {"text\\english\\QUOTES.TXT", "q"},
          {"text\\english\\QUOTS.TXT", "older"}},
         with_list,
         "  " + on_host("text/english/QUOTS.TXT") +
             ": perhaps meant for \"text\\english\\QUOTES.TXT\" (already in this folder)",
         "Not ready: 1 file would be left out; add it to the list, name it in .patchignore, or "
         "move it."},
        {"nothing found, files left out",
         {{"paths.txt", list}, {"readme.md", "#"}, {"art\\new.frm", "f"}},
         with_list,
         "",
         "Not ready: no listed file is in this folder, so a run would make no patch, and 2 files "
         "would be left out; " +
             add_them},
        {"nothing at all of a list file",
         {{"paths.txt", list}},
         with_list,
         "",
         "Not ready: no listed file is in this folder, so a run would make no patch; run in the "
         "mod's folder, whose files lie at the list's paths."},
        {"run in the folder above the mod",
         {{"paths.txt", list},
          {"Torch Mod\\color.pal", "abc"},
          {"Torch Mod\\data\\AI.TXT", "ai"},
          {"Torch Mod\\notes.txt", "n"}},
         with_list,
         "  " + on_host("Torch Mod/data/AI.TXT") + ": perhaps meant for \"data\\AI.TXT\"",
         "Not ready: every file here lies in \"Torch Mod\", where the list's paths begin; run "
         "inside \"Torch Mod\"."},
        {"run two folders above the mod",
         {{"paths.txt", list}, {"mods\\Torch Mod\\text\\english\\quotes.txt", "q"}},
         with_list,
         "",
         "Not ready: every file here lies in \"" + on_host("mods/Torch Mod") +
             "\", where the list's paths begin; run inside \"" + on_host("mods/Torch Mod") + "\"."},
        {"files in one folder that a run inside it would not find more of",
         {{"paths.txt", list}, {"data\\AI.TXT", "ai"}, {"data\\color.pal", "moved"}},
         with_list,
         "",
         "Not ready: 1 file would be left out; add it to the list, name it in .patchignore, or "
         "move it."},
        {"a list made too high, down to a folder this one holds",
         {{"paths.txt",
           "Vardane\\Game\\DATA\\MAPS\\temple.map\r\nVARDANE\\game\\DATA\\color.pal\r\n"},
          {"DATA\\MAPS\\temple.map", "map"}},
         with_list,
         "",
         "Not ready: every row has \"Vardane\\Game\\\" too many; drop it from every row, or make "
         "the list again from inside \"Vardane\\Game\"."},
    };
    // Folders are made as in the gate test: dir/i per case, with each row's file written below it.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const step& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        for (const auto& [row, bytes] : c.files) {
            write_file(case_dir / row_path(row), bytes);
        }
        const run_result result = run_patchmaker(case_dir, c.args);
        EXPECT_EQ(result.exit_status, 1);
        const std::string& out = result.output;
        // The search starts before the final newline, so it finds the newline ending the
        // second-to-last line: for "a\nb\n", rfind('\n', 2) is 1 and the last line starts at 2,
        // giving "b\n"; a one-line output gives npos, and npos + 1 wraps to 0.
        const size_t last_start = out.rfind('\n', out.size() - 2) + 1;
        EXPECT_EQ(out.substr(last_start), c.last + "\n") << out;
        if (!c.line.empty()) {
            // The expected line is framed by newlines, so it must be a whole line, not a prefix or
            // part of a longer one.
            EXPECT_NE(out.find("\n" + c.line + "\n"), std::string::npos) << out;
        }
    }
}

// What a run would copy is not told when a run would find nothing to pack at all.
TEST_F(CheckMode, TellsNoCopiesWhenNothingWouldBeFound) {
    // One row and its file, so the first run packs one entry and has one file to record.
    write_file(dir / "paths.txt", "color.pal\r\n");
    write_file(dir / "color.pal", "abc");
    // A run with --paths writes the folder's record in the cache folder, with color.pal's stamp
    // and hash, which the next check reads to tell what a run could copy.
    ASSERT_EQ(run_patchmaker(dir, {"--paths", "paths.txt"}).exit_status, 0); // leaves a record
    const run_result found = run_patchmaker(dir, {"--check", "--paths", "paths.txt"});
    // The record stays, but no listed file is left in the folder, and color.pal.old is named by no
    // row.
    fs::rename(dir / "color.pal", dir / "color.pal.old");
    const run_result gone = run_patchmaker(dir, {"--check", "--paths", "paths.txt"});
    // The leading newline ties the match to the start of a line in the found report.
    EXPECT_NE(found.output.find("\nA run would copy "), std::string::npos) << found.output;
    EXPECT_EQ(gone.exit_status, 1);
    // Even though the record still describes color.pal, the report of a folder where nothing would
    // be found tells no copies.
    EXPECT_EQ(gone.output.find("A run would copy"), std::string::npos) << gone.output;
}

// --check --count prints three lines alone, for scripts, and ends as the report would.
TEST_F(CheckMode, CountsForScripts) {
    struct count {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string output;
        int status;
    };
    const std::string list = "color.pal\r\ndata\\AI.TXT\r\ntext\\english\\QUOTES.TXT\r\n";
    // The expected output has no banner: with --count only the three lines are printed.
    const count cases[] = {
        {"a ready folder",
         {{"paths.txt", list}, {"color.pal", "abc"}, {"data\\AI.TXT", "ai"}},
         {"--check", "--count", "--paths", "paths.txt"},
         "found 2\nleft-out 0\nrows 3\n",
         0},
        {"files left out, ignored ones not counted",
         {{"paths.txt", list}, {"color.pal", "abc"}, {"notes.txt", "n"}, {"Thumbs.db", "t"}},
         {"--paths", "paths.txt", "--check", "--count"},
         "found 1\nleft-out 1\nrows 3\n",
         1},
        {"nothing found",
         {{"paths.txt", list}},
         {"--check", "--count", "--paths", "paths.txt"},
         "found 0\nleft-out 0\nrows 3\n",
         1},
        {"rows from a folder",
         {{"game\\color.pal", "abc"}, {"game\\data\\AI.TXT", "ai"}, {"color.pal", "abc"}},
         {"--check", "--count", "--paths", "game"},
         "found 1\nleft-out 2\nrows 2\n",
         1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const count& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        for (const auto& [row, bytes] : c.files) {
            write_file(case_dir / row_path(row), bytes);
        }
        const run_result result = run_patchmaker(case_dir, c.args);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.output, c.output);
        // In each of these cases, count mode writes nothing to stderr, so a script may read stdout
        // alone.
        EXPECT_EQ(result.errors, "");
    }
    struct refused {
        std::vector<std::string> args;
        const char* error;
    };
    // Misused flags end with status 2 and a message naming the conflict, before any report.
    const refused refusals[] = {
        {{"--paths", "paths.txt", "--count"}, "patchmaker: --count goes with --check\n"},
        {{"--check", "--count", "--show-ignored"},
         "patchmaker: --show-ignored and --count cannot be used together\n"},
        {{"--check", "--count", "--count"}, "patchmaker: --count is given twice\n"},
    };
    for (const refused& r : refusals) {
        SCOPED_TRACE(r.error);
        // Run in the first count case's folder, which exists by now; the refusal comes from the
        // arguments alone.
        const run_result result = run_patchmaker(dir / "0", r.args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.errors, r.error);
    }
}

// An ignore file past a limit stops the check before it looks at anything: the limit that bounds
// the cost of matching (the patterns' bytes together) and the count, each told by name.
TEST_F(CheckMode, RefusesAnIgnoreFilePastItsLimits) {
    struct refusal {
        const char* name;
        std::string file; // .patchignore
        std::string error;
    };
    // Each pattern is "*", 120 a's, "b" and a five-digit number (10000 to 10599): 127 bytes, and
    // 600 of them make 76,200 bytes, past 65,536 while the count of 600 stays well under 10,000.
    std::string crafted; // the form that cost a name a pass for each byte, 600 x 127 bytes
    for (int i = 0; i < 600; ++i) {
        crafted += "*" + std::string(120, 'a') + "b" + std::to_string(10000 + i) + "\r\n";
    }
    std::string many;
    // 0 through 10000 is 10,001 patterns; their digits total 38,895 bytes (48,896 with the
    // newlines), under 65,536, so only the count limit is crossed.
    for (int i = 0; i <= 10000; ++i) {
        many += std::to_string(i) + "\n";
    }
    const refusal cases[] = {
        {"patterns of more than 64 KiB together", crafted,
         "patchmaker: .patchignore: has more than 65536 bytes of patterns\n"},
        {"more than 10,000 patterns", many,
         "patchmaker: .patchignore: has more than 10000 patterns\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const refusal& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        // A listed file is present, so a check that went on would print a report; output that is
        // the banner alone shows the limit stopped it first.
        write_file(case_dir / "color.pal", "abc");
        write_file(case_dir / ".patchignore", c.file);
        const run_result result = run_patchmaker(case_dir, {"--check"});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.output, banner());
        EXPECT_EQ(result.errors, c.error);
    }
}

#if PATCHMAKER_E2E_NATIVE
// Makes a chain of folders below `top` whose path, from the working folder, grows past what
// the system accepts in one name, with a file at its end; returns the first path of the chain
// that is too long. Each folder is made relative to its parent's handle, since no path reaches
// the deep ones.
std::string make_too_deep(const fs::path& working, const std::string& top) {
    // Each component stays under the common 255-byte limit on one name, so only the whole path
    // grows too long.
    const std::string name(250, 'd');
    // The top of the chain is opened by its short path; every deeper folder is then reached
    // through its parent's descriptor.
    int fd = open((working / top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string path = top;
    std::string too_long;
    // With a PATH_MAX of 4096, "deep" plus 16 components of 251 bytes is 4,020, and the 17th makes
    // 4,271, which ends the loop with that path as too_long.
    while (fd >= 0 && too_long.empty()) {
        path += "/" + name;
        too_long = path.size() >= PATH_MAX ? path : "";
        // The folder is still made on the pass that finds the path too long, so too_long names a
        // folder that exists.
        EXPECT_EQ(mkdirat(fd, name.c_str(), 0777), 0);
        // The child is opened before the parent is closed, so the walk down never loses its place;
        // if openat fails, fd becomes -1, ending the loop, and the check after it fails.
        const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(close(fd), 0);
        fd = below;
    }
    EXPECT_GE(fd, 0);
    // A file in the deepest folder gives the chain content below the name that cannot be examined.
    const int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    EXPECT_EQ(close(file), 0);
    EXPECT_EQ(close(fd), 0);
    return too_long;
}

// A name that cannot be looked at is no absent file: it is left out with the system's reason.
TEST_F(CheckMode, NamesWhatCannotBeExaminedWithItsReason) {
    write_file(dir / "color.pal", "abc");
    // A folder whose names can be read but not searched: what they are cannot be learnt.
    write_file(dir / row_path("locked\\notes.txt"), "unseen");
    // Read permission without search permission: the folder's names can be listed, but a file in
    // it cannot be stat'ed, which fails with EACCES.
    fs::permissions(dir / "locked",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(dir / "deep");
    const std::string too_long = make_too_deep(dir, "deep");
    run_options options;
    options.unprivileged = true; // so that the locked folder binds when the tests run as root
    const run_result result = run_patchmaker(dir, {"--check"}, options);
    // Search permission is restored before the expectations, so the temp folder can be removed
    // even when one of them fails.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(result.exit_status, 1);
    // The reasons are compared through strerror, so the expected text is the host's own wording;
    // the entry under "deep" is listed before locked/notes.txt.
    EXPECT_EQ(result.output,
              banner() +
                  "Files a run would pack:\n  color.pal (3 bytes)\n\n"
                  "Files in this folder that a run would leave out:\n  " +
                  too_long + ": cannot be examined: " + std::strerror(ENAMETOOLONG) +
                  "\n  locked/notes.txt: cannot be examined: " + std::strerror(EACCES) +
                  "\n\n1 file would be packed, 2 files in this folder would be left out.\n"
                  "Not ready: 2 files would be left out; name them in .patchignore, move them, or "
                  "give --paths a list file that names them.\n");
}
#endif

} // namespace

namespace {

#if PATCHMAKER_E2E_NATIVE
// The rows a transcript names as packed: "Adding" lines of a run, or the report of --check.
std::vector<std::string> packed_rows(const std::string& output, bool is_check) {
    // A run's output names packed files on "Adding" lines; a check's report lists them under its
    // pack heading, up to the next empty line.
    std::vector<std::string> rows;
    std::istringstream lines(output);
    bool in_packed = false;
    for (std::string line; std::getline(lines, line);) {
        if (is_check) {
            if (line == "Files a run would pack:") {
                in_packed = true;
            } else if (line.empty()) {
                in_packed = false;
            } else if (in_packed && line != "  none") {
                // "  color.pal (3 bytes)" gives "color.pal": the two-space indent is dropped and
                // the text is cut at the first " (", which also cuts off any "packed though"
                // remark after it.
                rows.push_back(line.substr(2, line.find(" (") - 2));
            }
        } else if (line.rfind("Adding \"", 0) == 0) {
            const std::string quoted = line.substr(8, line.find('"', 8) - 8);
            // Leading spaces inside the quotes are removed, so the names match the check's rows as
            // plain names.
            rows.push_back(quoted.substr(quoted.find_first_not_of(' ')));
        }
    }
    return rows;
}

#if PATCHMAKER_E2E_NATIVE
// The gate judges what the run would do with each row's file, whatever the patterns say, and
// knows the list by what it is, wherever it is kept.
TEST_F(CheckMode, ARowWinsOverAPatternAndTheRunsLimitsFailTheGate) {
    // One folder change, the status of --check on it, a line its report must hold, and the status
    // of a real run in the same folder, so the gate can be compared with what the run does.
    struct row {
        const char* name;
        std::function<void(const fs::path& mod)> make;
        int status;
        std::string told; // a line of the report; "" when the folder is ready
        int run_status;   // of --paths paths.txt in the same folder
    };
    const row cases[] = {
        {"an unreadable listed file that a pattern matches",
         [](const fs::path& mod) {
             write_file(mod / ".patchignore", "*.txt\r\n");
             write_file(mod / row_path("data\\AI.TXT"), "ai");
             // With no permission bits and an unprivileged run, the listed file cannot be opened,
             // though a pattern also matches it; the check fails the gate while the run still ends
             // with 0.
             fs::permissions(mod / row_path("data\\AI.TXT"), fs::perms::none);
         },
         1, "  data/AI.TXT: the row \"data\\AI.TXT\" names it, but it cannot be read\n", 0},
        {"a letter-case twin of a packed row that a pattern matches",
         [](const fs::path& mod) {
             write_file(mod / ".patchignore", "*.txt\r\n");
             write_file(mod / row_path("data\\AI.TXT"), "ai");
             write_file(mod / row_path("data\\ai.txt"), "a stale copy");
         },
         1,
         "  data/ai.txt: only letter case tells it from the row \"data\\AI.TXT\", which is found "
         "at data/AI.TXT\n",
         0},
        {"a listed file of 4 GiB",
         [](const fs::path& mod) {
             write_file(mod / row_path("data\\AI.TXT"), "");
             // 2^32 is 4,294,967,296 bytes, one past what a u32 entry size can hold, so the check
             // fails the gate and the run itself ends with 2.
             fs::resize_file(mod / row_path("data\\AI.TXT"), uintmax_t{1} << 32); // sparse
         },
         1,
         "  data/AI.TXT: the row \"data\\AI.TXT\" names it, but it is 4 GiB or larger, which no "
         "patch entry can hold\n",
         2},
        {"the list kept elsewhere and linked in",
         [](const fs::path& mod) {
             fs::remove(mod / "paths.txt");
             // The list becomes a relative link to at/lists/paths.txt, which holds the same rows,
             // so the list is recognised as the list through the link and is not left out.
             fs::create_symlink("../lists/paths.txt", mod / "paths.txt");
         },
         0, "", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const row& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path at = dir / std::to_string(i);
        const fs::path mod = at / "mod";
        // Every case gets both mod and a lists folder beside it, so the linking case has a target
        // and the others are laid out the same way.
        fs::create_directories(mod);
        fs::create_directories(at / "lists");
        write_file(at / "lists" / "paths.txt", "color.pal\r\ndata\\AI.TXT\r\n");
        write_file(mod / "paths.txt", "color.pal\r\ndata\\AI.TXT\r\n");
        write_file(mod / "color.pal", "abc");
        c.make(mod);
        run_options options;
        options.unprivileged = true; // so that an unreadable file binds when tests run as root
        const run_result check = run_patchmaker(mod, {"--check", "--paths", "paths.txt"}, options);
        EXPECT_EQ(check.exit_status, c.status) << check.output;
        if (!c.told.empty()) {
            EXPECT_NE(check.output.find(c.told), std::string::npos) << check.output;
        }
        // Run after the check in the same folder, which the check does not change, so the two
        // statuses describe one folder.
        const run_result run = run_patchmaker(mod, {"--paths", "paths.txt"}, options);
        EXPECT_EQ(run.exit_status, c.run_status) << run.output;
        if (fs::exists(mod / row_path("data\\AI.TXT"))) {
            // Permissions are restored so the unreadable file does not stop the temp folder from
            // being removed.
            fs::permissions(mod / row_path("data\\AI.TXT"), fs::perms::owner_all); // to remove
        }
    }
}
#endif

class CheckAgreesWithTheRun : public TempFolderTest {};

// A name with a backslash in it, as some unzip tools make from a Windows archive, is no row's
// file: a row's backslash is a folder. --check says so, instead of "cannot be read".
TEST_F(CheckAgreesWithTheRun, OnANameWithABackslash) {
    // Written without row_path, so on a POSIX host this is one file at the top whose name contains
    // a backslash, not AI.TXT inside a folder data.
    write_file(dir / "data\\AI.TXT", "ai");
    // The row's backslash means folder data, file AI.TXT, which does not exist here.
    write_file(dir / "paths.txt", "data\\AI.TXT\n");
    const run_result check = run_patchmaker(dir, {"--check", "--paths", "paths.txt"});
    EXPECT_EQ(check.exit_status, 1);
    // The report explains the backslash name rather than calling it unreadable.
    EXPECT_NE(check.output.find("\n  data\\AI.TXT: a name with a backslash, which Windows "
                                "cannot hold; were they meant to be the folders data/AI.TXT?\n"),
              std::string::npos)
        << check.output;
    const run_result run = run_patchmaker(dir, {"--paths", "paths.txt"});
    // The run packs no entry for it, matching the check's judgement.
    EXPECT_EQ(packed_rows(run.output, false), std::vector<std::string>{});
}

// Links inside the folder: --check says exactly what the run packs, and no file that a row
// reaches through a link is left out where it really lies.
TEST_F(CheckAgreesWithTheRun, OnLinksInsideTheFolder) {
    // Each case lays out links in the folder and a list; a null list means the case writes its own
    // list at the link's target instead.
    struct folder {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* list;
    };
    const folder cases[] = {
        {"a folder linked inside",
         [](const fs::path& at) {
             write_file(at / row_path("realdata\\AI.TXT"), "ai");
             // The row data\AI.TXT reaches realdata/AI.TXT through the link, so that file must not
             // also be reported as left out.
             fs::create_directory_symlink("realdata", at / "data");
         },
         "data\\AI.TXT\n"},
        {"a link to the folder itself",
         [](const fs::path& at) {
             write_file(at / "color.pal", "abc");
             // self\color.pal names the same file as color.pal by another path through the link.
             fs::create_directory_symlink(".", at / "self");
         },
         "color.pal\nself\\color.pal\n"},
        {"a link up to the folder",
         [](const fs::path& at) {
             write_file(at / "color.pal", "abc");
             fs::create_directories(at / "sub");
             fs::create_directory_symlink("..", at / "sub" / "up");
         },
         "sub\\up\\color.pal\n"},
        {"a list that is a link in the folder",
         [](const fs::path& at) {
             write_file(at / "color.pal", "abc");
             fs::create_directories(at / "lists");
             // paths.txt is a link to lists/real.txt, so the list's real file lies in the folder
             // and must not be counted as left out.
             fs::create_symlink("lists/real.txt", at / "paths.txt");
         },
         nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const folder& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path at = dir / std::to_string(i);
        fs::create_directory(at);
        c.make(at);
        // In the last case the list is written at the link's target with one row.
        write_file(at / row_path(c.list != nullptr ? "paths.txt" : "lists\\real.txt"),
                   c.list != nullptr ? c.list : "color.pal\n");
        const run_result check = run_patchmaker(at, {"--check", "--paths", "paths.txt"});
        // 0 in every case: each reached file is packed and nothing is left out.
        EXPECT_EQ(check.exit_status, 0) << check.output;
        const run_result run = run_patchmaker(at, {"--paths", "paths.txt"});
        EXPECT_EQ(run.exit_status, 0);
        // The run must pack at least one row, so the comparison after it cannot pass on two empty
        // lists.
        EXPECT_FALSE(packed_rows(run.output, false).empty());
        // Both lists are compared in order, so the check must name the same rows, in the same
        // order, as the run packs.
        EXPECT_EQ(packed_rows(check.output, true), packed_rows(run.output, false));
    }
}
#endif

} // namespace
