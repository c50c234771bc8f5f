// Listing mode and the claim of the run, end to end.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "table_facts.h"

namespace {

namespace fs = std::filesystem;

// What standard output shows in listing mode: the banner, one line for the list it made, and the
// end. Every listing test and the Arguments test's listing case compare against it whole.
const std::string listing_transcript = banner() + "Creating file FileList.txt ... OK\n\nAll Done\n";

// The file list the table gives: every row followed by CR LF.
std::string expected_file_list() {
    std::string list;
    // The rows stay in table order, unsorted. For example, rows "b" and "a" give "b\r\na\r\n", so
    // a program that sorts its list fails here.
    for (const std::string& row : table_rows()) {
        list += row + "\r\n";
    }
    return list;
}

#if PATCHMAKER_SHIPPED_TABLE
// Splits text just after each '\n' and keeps that '\n' in the line, so each line can be compared
// with a row plus "\r\n". A last piece with no '\n' is kept whole, and empty text gives no lines.
// For example, "x\r\ny" gives {"x\r\n", "y"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Going one past the '\n' puts the line end in the line and starts the next search after
        // it. Without it the loop would find the same '\n' forever.
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}
#endif

// Each case runs in its own numbered subfolder of the test's folder, so that a list or patch one
// case writes cannot change what the next case finds.
class Arguments : public TempFolderTest {};

// Which command lines claim listing mode, which make a patch from the built-in table without a
// word, and which first arguments are refused as typos of an option before any file is touched.
TEST_F(Arguments, OnlyDashAFirstClaimsTheRunAndNearMissesOfOptionsAreRefused) {
    enum outcome { lists, patches, refused };
    struct row {
        const char* name;
        std::vector<std::string> args;
        outcome expected;
        const char* meant; // the option a refused typo names; nullptr for another refusal
    };
    // Only the first argument is read as an option. That is why "-a", "--help" or a typo in second
    // place still patches, and why the words after a leading "-a" are never checked.
    const row rows[] = {
        {"-a", {"-a"}, lists, nullptr},
        {"-A", {"-A"}, lists, nullptr},
        {"-a with a second argument", {"-a", "x"}, lists, nullptr},
        {"-A with a second argument", {"-A", "-b"}, lists, nullptr},
        {"-a before a typo", {"-a", "--chek"}, lists, nullptr},
        {"no argument", {}, patches, nullptr},
        {"another letter", {"-b"}, patches, nullptr},
        {"letter doubled", {"-aa"}, patches, nullptr},
        {"two dashes", {"--a"}, patches, nullptr},
        {"slash", {"/a"}, patches, nullptr},
        {"letter alone", {"a"}, patches, nullptr},
        {"trailing blank", {"-a "}, patches, nullptr},
        {"-a in second place", {"x", "-a"}, patches, nullptr},
        {"empty first argument", {"", "-a"}, patches, nullptr},
        {"-h is no request for help", {"-h"}, patches, nullptr},
        {"help in capitals", {"--HELP"}, patches, nullptr},
        {"help with a trailing blank", {"--help "}, patches, nullptr},
        {"help with one dash", {"-help"}, patches, nullptr},
        {"question mark after a dash", {"-?"}, patches, nullptr},
        {"slash and question mark with more", {"/?x"}, patches, nullptr},
        {"version misspelled", {"--versions"}, patches, nullptr},
        {"help in second place", {"x", "--help"}, patches, nullptr},
        {"--paths in second place", {"x", "--paths", "x"}, patches, nullptr},
        {"a typo in second place", {"x", "--chek"}, patches, nullptr},
        {"three edits from --check", {"--ch"}, patches, nullptr},
        {"four edits from --paths", {"-pa"}, patches, nullptr},
        {"--check misspelled", {"--chek", "--paths", "x"}, refused, "--check"},
        {"--check in capitals", {"--CHECK"}, refused, "--check"},
        {"--check capitalised", {"--Check"}, refused, "--check"},
        {"--check with one dash", {"-check"}, refused, "--check"},
        {"--paths short of its s", {"--path", "x"}, refused, "--paths"},
        {"--paths in capitals", {"--PATHS", "x"}, refused, "--paths"},
        {"--paths with one dash", {"-paths", "x"}, refused, "--paths"},
        {"--paths with its value joined", {"--paths=x"}, refused, "--paths"},
        {"--paths with two letters swapped", {"--ptahs", "x"}, refused, "--paths"},
        {"--full short of an l", {"--ful"}, refused, "--full"},
        {"--show-ignored short of its d", {"--show-ignore"}, refused, "--show-ignored"},
        {"--watch misspelled", {"--wacth"}, refused, "--watch"},
        {"--settle misspelled", {"--setle", "100"}, refused, "--settle"},
        {"--full without a list", {"--full"}, refused, nullptr},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        // Each case starts with a 3-byte color.pal and a patch000.dat of its own text. The three
        // outcomes differ by what they do to that patch.
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / "color.pal", "abc");
        write_file(case_dir / patch_name, "the mod's own patch");
        const run_result result = run_patchmaker(case_dir, r.args);
        EXPECT_FALSE(result.signaled);
        // A patch run rewrites patch000.dat but leaves no temp file and no list behind, so the
        // names in the folder match the refusal case.
        const std::vector<std::string> untouched = {"color.pal", patch_name};
        switch (r.expected) {
        case lists:
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.output, listing_transcript);
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(list_dir(case_dir),
                      (std::vector<std::string>{file_list_name, "color.pal", patch_name}));
            EXPECT_EQ(read_file(case_dir / patch_name), "the mod's own patch");
            break;
        case patches:
            EXPECT_EQ(result.exit_status, 0);
            // Only color.pal is added. The old patch000.dat in the folder is an output of a run,
            // so it is never packed.
            EXPECT_EQ(result.output, success_transcript({{"color.pal", 3}}));
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(list_dir(case_dir), untouched);
            // The patch was rewritten: its size is no longer that of the 19-byte text the case
            // wrote.
            EXPECT_EQ(read_file(case_dir / patch_name).size(), 41u);
            break;
        case refused:
            EXPECT_EQ(result.exit_status, 2);
            // A refusal shows only the banner on standard output. Its reason goes to standard
            // error, and no file is touched.
            EXPECT_EQ(result.output, banner());
            if (r.meant != nullptr) {
                // The message quotes the first argument as typed and the option it is nearest to.
                EXPECT_EQ(without_crlf(result.errors), "patchmaker: Unknown argument \"" +
                                                           r.args[0] + "\"; did you mean " +
                                                           r.meant + "?\n");
            } else {
                // A refusal without a named option, such as --full given with no list, is only
                // checked to say something.
                EXPECT_NE(result.errors, "");
            }
            EXPECT_EQ(list_dir(case_dir), untouched);
            EXPECT_EQ(read_file(case_dir / patch_name), "the mod's own patch");
            break;
        }
    }
}

class ListingMode : public TempFolderTest {};

TEST_F(ListingMode, WritesEveryRowWithCrLf) {
    // The folder is empty, so the list can come from the built-in table alone.
    const run_result result = run_patchmaker(dir, {"-a"});
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, listing_transcript);
    // Listing mode leaves no temp file and no patch, only the list.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{file_list_name}));
    // Every row and every CR LF: a row holds no line end, so this also checks each line's end.
    const std::string list = read_file(dir / file_list_name);
    expect_same(list, expected_file_list(), "file lists");

#if PATCHMAKER_SHIPPED_TABLE
    // The shipped table's figures, checked on the file itself.
    const char* const facts = PATCHMAKER_TABLE_FACTS;
    const uint64_t row_count = table_fact_count(facts, "rows");
    // Each row adds its text and two bytes of CR LF. For example, 3 rows holding 10 bytes of text
    // in all make a 16-byte list.
    EXPECT_EQ(list.size(), table_fact_count(facts, "bytes of text") + 2 * row_count); // CR LF
    const std::vector<std::string> lines = lines_of(list);
    // This is an assertion rather than an expectation because the indexing below needs exactly one
    // line for each row.
    ASSERT_EQ(lines.size(), row_count);
    const auto row_at = [&](uint64_t index) {
        return table_fact_text(facts, "row " + std::to_string(index)) + "\r\n";
    };
    EXPECT_EQ(lines.front(), table_rows().front() + "\r\n");
    EXPECT_EQ(lines.back(), row_at(row_count - 1));
    // The facts name the index of a row that breaks the table's usual order. That row and the two
    // around it must sit exactly where the facts put them. The assertion keeps the index after it
    // inside the list.
    const uint64_t out_of_place = table_fact_count(facts, "rows out of place");
    ASSERT_LT(out_of_place + 1, lines.size());
    EXPECT_EQ(lines[out_of_place], row_at(out_of_place));
    EXPECT_EQ(lines[out_of_place - 1], row_at(out_of_place - 1));
    EXPECT_EQ(lines[out_of_place + 1], row_at(out_of_place + 1));
#endif
}

TEST_F(ListingMode, CutsALongerFileToSize) {
    // The old file is longer than the new list. A program that overwrote it in place without
    // cutting it would leave a tail of 'x' bytes that this comparison catches.
    write_file(dir / file_list_name, std::string(expected_file_list().size() + 4096, 'x'));
    // "-A" claims listing mode as "-a" does.
    const run_result result = run_patchmaker(dir, {"-A"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, listing_transcript);
    expect_same(read_file(dir / file_list_name), expected_file_list(), "file lists");
}

TEST_F(ListingMode, LeavesThePatchOutputsAlone) {
    write_file(dir / "color.pal", "abc");
    write_file(dir / patch_name, "an old patch");
    write_file(dir / temp_name, "an old temp file");
    // The folder's own files do not change the list: it still equals the table, and the old patch
    // and temp file keep their bytes.
    const run_result result = run_patchmaker(dir, {"-a"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, listing_transcript);
    EXPECT_EQ(read_file(dir / patch_name), "an old patch");
    EXPECT_EQ(read_file(dir / temp_name), "an old temp file");
    expect_same(read_file(dir / file_list_name), expected_file_list(), "file lists");
}

} // namespace
