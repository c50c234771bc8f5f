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

const std::string listing_transcript = banner() + "Creating file FileList.txt ... OK\n\nAll Done\n";

// The file list the table gives: every row followed by CR LF.
std::string expected_file_list() {
    std::string list;
    for (const std::string& row : table_rows()) {
        list += row + "\r\n";
    }
    return list;
}

#if PATCHMAKER_SHIPPED_TABLE
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}
#endif

class Arguments : public TempFolderTest {};

TEST_F(Arguments, OnlyDashAFirstClaimsTheRun) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        bool claims;
    };
    const row rows[] = {
        {"-a", {"-a"}, true},
        {"-A", {"-A"}, true},
        {"-a with a second argument", {"-a", "x"}, true},
        {"-A with a second argument", {"-A", "-b"}, true},
        {"no argument", {}, false},
        {"another letter", {"-b"}, false},
        {"letter doubled", {"-aa"}, false},
        {"two dashes", {"--a"}, false},
        {"slash", {"/a"}, false},
        {"letter alone", {"a"}, false},
        {"trailing blank", {"-a "}, false},
        {"-a in second place", {"x", "-a"}, false},
        {"empty first argument", {"", "-a"}, false},
        {"-h is no request for help", {"-h"}, false},
        {"help in capitals", {"--HELP"}, false},
        {"help with a trailing blank", {"--help "}, false},
        {"help with one dash", {"-help"}, false},
        {"question mark after a dash", {"-?"}, false},
        {"slash and question mark with more", {"/?x"}, false},
        {"version misspelled", {"--versions"}, false},
        {"help in second place", {"x", "--help"}, false},
        {"--paths misspelled", {"--path", "x"}, false},
        {"--paths in second place", {"x", "--paths", "x"}, false},
        {"--check in capitals", {"--CHECK"}, false},
        {"--check with one dash", {"-check"}, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / "color.pal", "abc");
        const run_result result = run_patchmaker(case_dir, r.args);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, 0);
        if (r.claims) {
            EXPECT_EQ(result.output, listing_transcript);
            EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{file_list_name, "color.pal"}));
        } else {
            EXPECT_EQ(result.output, success_transcript({{"color.pal", 3}}));
            EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{"color.pal", patch_name}));
            EXPECT_EQ(read_file(case_dir / patch_name).size(), 41u);
        }
    }
}

class ListingMode : public TempFolderTest {};

TEST_F(ListingMode, WritesEveryRowWithCrLf) {
    const run_result result = run_patchmaker(dir, {"-a"});
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, listing_transcript);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{file_list_name}));
    // Every row and every CR LF: a row holds no line end, so this also checks each line's end.
    const std::string list = read_file(dir / file_list_name);
    expect_same(list, expected_file_list(), "file lists");

#if PATCHMAKER_SHIPPED_TABLE
    // The shipped table's figures, checked on the file itself.
    const char* const facts = PATCHMAKER_TABLE_FACTS;
    const uint64_t row_count = table_fact_count(facts, "rows");
    EXPECT_EQ(list.size(), table_fact_count(facts, "bytes of text") + 2 * row_count); // CR LF
    const std::vector<std::string> lines = lines_of(list);
    ASSERT_EQ(lines.size(), row_count);
    const auto row_at = [&](uint64_t index) {
        return table_fact_text(facts, "row " + std::to_string(index)) + "\r\n";
    };
    EXPECT_EQ(lines.front(), table_rows().front() + "\r\n");
    EXPECT_EQ(lines.back(), row_at(row_count - 1));
    const uint64_t out_of_place = table_fact_count(facts, "rows out of place");
    ASSERT_LT(out_of_place + 1, lines.size());
    EXPECT_EQ(lines[out_of_place], row_at(out_of_place));
    EXPECT_EQ(lines[out_of_place - 1], row_at(out_of_place - 1));
    EXPECT_EQ(lines[out_of_place + 1], row_at(out_of_place + 1));
#endif
}

TEST_F(ListingMode, CutsALongerFileToSize) {
    write_file(dir / file_list_name, std::string(expected_file_list().size() + 4096, 'x'));
    const run_result result = run_patchmaker(dir, {"-A"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, listing_transcript);
    expect_same(read_file(dir / file_list_name), expected_file_list(), "file lists");
}

TEST_F(ListingMode, LeavesThePatchOutputsAlone) {
    write_file(dir / "color.pal", "abc");
    write_file(dir / patch_name, "an old patch");
    write_file(dir / temp_name, "an old temp file");
    const run_result result = run_patchmaker(dir, {"-a"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, listing_transcript);
    EXPECT_EQ(read_file(dir / patch_name), "an old patch");
    EXPECT_EQ(read_file(dir / temp_name), "an old temp file");
    expect_same(read_file(dir / file_list_name), expected_file_list(), "file lists");
}

} // namespace
