// The shared test support on its own: a fault in the runner or the temporary folders would
// otherwise show only as puzzling failures of every suite that uses them.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "patch_checker.h"
#include "patch_image.h"
#include "program_runner.h"
#include "table_facts.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Every case runs a script through the shell with -c, so the runner is checked without depending
// on any program the project builds.
constexpr const char* shell = "/bin/sh";

// Only the fresh folder from TempFolderTest is needed; each run uses it as the program's working
// folder.
class RunProgram : public TempFolderTest {};

TEST_F(RunProgram, ReportsWhatTheProgramDid) {
    struct row {
        const char* name;
        std::string script;
        std::vector<std::string> environment;
        std::string output;
        std::string errors;
        int exit_status;
        int signal_number; // 0 when it exits
    };
    // pwd -P prints the folder with links resolved, so the expected line is canonical too. cat
    // ends at once only when standard input is already at its end; otherwise the run would hang.
    // kill -TERM $$ ends the shell itself, giving 128 + SIGTERM, which is 143 where SIGTERM is 15.
    // exit 255 checks that a status above 128 is not taken for a signal.
    const row rows[] = {
        {"both streams kept apart", "printf out; printf err >&2; exit 3", {}, "out", "err", 3, 0},
        {"in the given folder", "pwd -P", {}, fs::canonical(dir).string() + "\n", "", 0, 0},
        {"settings laid over the environment",
         "printf %s \"$SUPPORT_TEST_SETTING\"",
         {"SUPPORT_TEST_SETTING=laid over"},
         "laid over",
         "",
         0,
         0},
        {"standard input at its end", "cat; echo done", {}, "done\n", "", 0, 0},
        {"ended by a signal",
         "printf before; kill -TERM $$",
         {},
         "before",
         "",
         128 + SIGTERM,
         SIGTERM},
        {"a status of 255 as it is", "exit 255", {}, "", "", 255, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run_options options;
        options.environment = r.environment;
        const run_result result = run_program(dir, shell, {"-c", r.script}, options);
        EXPECT_EQ(result.output, r.output);
        EXPECT_EQ(result.errors, r.errors);
        EXPECT_EQ(result.exit_status, r.exit_status);
        // signaled must agree with the row: true exactly when the row names a signal.
        EXPECT_EQ(result.signaled, r.signal_number != 0);
        EXPECT_EQ(result.signal_number, r.signal_number);
        EXPECT_FALSE(result.timed_out);
    }
}

TEST_F(RunProgram, SendsTheSignalOnceItsTextAppears) {
    run_options options;
    // The signal goes out only once "ready" has been read. It may reach the shell or the sleep
    // that exec put in its place; either way, SIGUSR1's default action ends the process, as the
    // check on signal_number expects.
    options.signal_number = SIGUSR1;
    options.signal_after = "ready";
    // Without the signal the program would wait for a minute.
    const run_result result = run_program(dir, shell, {"-c", "echo ready; exec sleep 60"}, options);
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.signal_number, SIGUSR1);
    EXPECT_EQ(result.output, "ready\n");
}

TEST_F(RunProgram, KillsAProgramThatOutlivesItsTime) {
    run_options options;
    // The limit is one second and the sleep sixty, so only the timeout can end this run.
    options.seconds_allowed = 1;
    run_result result;
    // The runner reports the timeout as a non-fatal test failure. EXPECT_NONFATAL_FAILURE absorbs
    // it and requires its message to contain the given text, and the assignment inside keeps the
    // result for the checks below.
    EXPECT_NONFATAL_FAILURE(
        result = run_program(dir, shell, {"-c", "echo started; exec sleep 60"}, options),
        "did not end within 1 s");
    EXPECT_TRUE(result.timed_out);
    EXPECT_TRUE(result.signaled);
    // The kill is SIGKILL, and what the program wrote before it is still captured.
    EXPECT_EQ(result.signal_number, SIGKILL);
    EXPECT_EQ(result.output, "started\n");
}

TEST_F(RunProgram, SendsStandardOutputToAFileWhenAsked) {
    run_options options;
    options.output_path = (dir / "out.txt").string();
    const run_result result = run_program(dir, shell, {"-c", "printf 'to the file'"}, options);
    EXPECT_EQ(result.exit_status, 0);
    // Standard output went to the file, so nothing is captured.
    EXPECT_EQ(result.output, "");
    std::ifstream in(dir / "out.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "to the file");
}

TEST(WithoutCrlf, UndoesTextModeOnly) {
    // Only a CR directly before an LF is dropped: "b\r\r\n" keeps its first CR and becomes
    // "b\r\n", and the lone CR in "c\rd" stays.
    EXPECT_EQ(without_crlf("a\r\nb\r\r\nc\rd\r\n"), "a\nb\r\nc\rd\n");
}

TEST(TempFolder, KeepSwitchKeepsTheFolder) {
    // Each pass makes its own folder, and the switch is read when remove_temp_folder runs, not
    // when the folder is made.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        const fs::path folder = make_temp_folder("support");
        ASSERT_FALSE(folder.empty());
        std::ofstream(folder / "inside") << "x";
        if (keep) {
            ASSERT_EQ(setenv("PATCHMAKER_KEEP_TEMP", "1", 1), 0);
        } else {
            ASSERT_EQ(unsetenv("PATCHMAKER_KEEP_TEMP"), 0);
        }
        remove_temp_folder(folder);
        EXPECT_EQ(fs::exists(folder / "inside"), keep);
        // The setting is process-wide, so it is cleared again; otherwise later tests would keep
        // their folders.
        ASSERT_EQ(unsetenv("PATCHMAKER_KEEP_TEMP"), 0);
        std::error_code ignored;
        // A kept folder is removed here by hand, and the error_code form does not throw when the
        // folder is already gone.
        fs::remove_all(folder, ignored);
    }
}

class TestFiles : public TempFolderTest {};

TEST_F(TestFiles, WriteMakesTheRowsFoldersAndReadGivesEveryByteBack) {
    // The length 5 is given because the literal's NUL would otherwise end it. The NUL and the CR
    // LF check that no byte is altered or lost.
    const std::string bytes = std::string("a\0b\r\n", 5) + random_bytes(300, 4);
    write_file(dir / row_path("Text\\english\\QUOTES.TXT"), bytes);
    // The backslashed row name becomes nested folders, listed here with forward slashes.
    EXPECT_EQ(tree(dir),
              (std::vector<std::string>{"Text", "Text/english", "Text/english/QUOTES.TXT"}));
    EXPECT_TRUE(read_file(dir / "Text" / "english" / "QUOTES.TXT") == bytes);
    // Rewriting with shorter contents must leave only those contents, with no tail of the 305
    // bytes written before.
    write_file(dir / "Text" / "english" / "QUOTES.TXT", "short");
    EXPECT_EQ(read_file(dir / "Text/english/QUOTES.TXT"), "short") << "not truncated";
    EXPECT_EQ(list_dir(dir / "Text"), std::vector<std::string>{"english"});
}

TEST_F(TestFiles, WriteAndReadFailTheTestWhenTheHostRefuses) {
    write_file(dir / "plain", "a file");
    // A plain file cannot hold an entry, so this write fails, and it must fail the test
    // non-fatally with "cannot write".
    EXPECT_NONFATAL_FAILURE(write_file(dir / "plain" / "below", "x"), "cannot write");
    EXPECT_NONFATAL_FAILURE((void)read_file(dir / "missing"), "cannot read");
}

TEST_F(TestFiles, ExistsSeesADanglingLinkWithoutFollowingIt) {
    // The link's target "nowhere" does not exist, yet the link itself must count as present.
    fs::create_symlink("nowhere", dir / "link");
    EXPECT_TRUE(path_exists(dir / "link"));
    EXPECT_FALSE(path_exists(dir / "nowhere"));
}

TEST(PatchImage, BuildsTheGoldenPatchFiles) {
    // stored_patch must match, byte for byte, the golden patches written out by hand in
    // test_data.cpp.
    EXPECT_EQ(stored_patch({{"color.pal", "abc"}}), one_entry_patch());
    EXPECT_EQ(stored_patch({{"color.pal", "abc"}, {"data\\AI.TXT", ""}}), two_entry_patch());
    // A compressed entry, its fields all different, read back by the independent checker.
    patch_image image;
    add_stored(image, "color.pal", "abc");
    add_compressed(image, "text\\english\\QUOTES.TXT", std::string(3000, 'q'));
    const std::vector<uint8_t> bytes = assemble(image);
    const std::vector<test_entry> entries = check_patch(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "text\\english\\QUOTES.TXT");
    EXPECT_TRUE(entries[1].is_compressed);
    // The second entry's data starts after the 3 bytes "abc" of color.pal.
    EXPECT_EQ(entries[1].data_offset, 3u);
    EXPECT_EQ(entries[1].contents, std::string(3000, 'q'));
}

class TableFacts : public TempFolderTest {};

TEST_F(TableFacts, ReadsFactsAndFailsOnWhatIsNone) {
    const std::string path = (dir / "facts.txt").string();
    write_file(path, "# comment = not a fact\r\n\n rows = 23 \r\nempty =\nrow 2 = a\\b = c\n");
    const std::vector<table_fact> facts = read_table_facts(path.c_str());
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[0].line, 3);
    EXPECT_EQ(table_fact_count(path.c_str(), "rows"), 23u);
    EXPECT_EQ(table_fact_text(path.c_str(), "empty"), "");
    EXPECT_EQ(table_fact_text(path.c_str(), "row 2"), "a\\b = c");
    EXPECT_NONFATAL_FAILURE((void)table_fact_text(path.c_str(), "missing"), "has no fact");
    EXPECT_NONFATAL_FAILURE((void)table_fact_count(path.c_str(), "row 2"), "is not a count");
    write_file(path, "rows = 1\nno equals sign\n");
    // The second line has no '=', and the failure names it as :2:.
    EXPECT_NONFATAL_FAILURE((void)read_table_facts(path.c_str()), ":2: not a fact");
}

TEST(RandomBytes, AreFixedBySeedAndDoNotCompress) {
    EXPECT_EQ(random_bytes(1001, 5), random_bytes(1001, 5));
    EXPECT_NE(random_bytes(1001, 5), random_bytes(1001, 6));
    // Neither 1001 nor 300 is a multiple of 8, so this checks that the last, partial word is cut
    // short rather than drawn differently.
    EXPECT_EQ(random_bytes(1001, 5).substr(0, 300), random_bytes(300, 5)) << "a prefix differs";
    const std::string input = random_bytes(4096, 9);
    const std::string stream = zlib_stream(input);
    ASSERT_FALSE(stream.empty()) << "zlib failed";
    // Deflate cannot shrink these bytes, so its framing makes the stream longer than the input.
    EXPECT_GT(stream.size(), input.size()) << "deflate shrank them";
}

} // namespace
