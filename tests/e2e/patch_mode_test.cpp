// Patch mode run end to end: the built program in a fresh directory, its transcript, exit
// status and every file it leaves behind.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "patch_checker.h"
#include "patch_image.h"
#include "table_facts.h"

namespace {

namespace fs = std::filesystem;
using entry_list = std::vector<std::pair<std::string, std::string>>;

const std::string one_entry_transcript = "\n"
                                         "Vardane Patch Maker v1.0\n"
                                         "Free patch builder by the patchmaker developers\n"
                                         "\n"
                                         "Creating temp file ... OK\n"
                                         "Creating patch file ... OK\n"
                                         "\n"
                                         "Working, please wait !!!\n"
                                         "\n"
                                         "Adding \"                               color.pal\" "
                                         "[3 >> 3] OK\n"
                                         "\n"
                                         "Inserting info blocks ... OK\n"
                                         "Inserting sizes and positions ... OK\n"
                                         "\n"
                                         "Succesfully added 1 files\n"
                                         "\n"
                                         "All Done\n";

const std::string two_entry_transcript =
    success_transcript({{"color.pal", 3}, {"data\\AI.TXT", 0}});

// A path with '/' for '\\' and ASCII letters in lower case: paths that name one file.
std::string fold_path(const std::string& path) {
    return lower_ascii(row_path(path).string());
}

// What a run over `placed` ({path on disk, bytes}) must add: every row, in table order, that
// names one of the placed paths ignoring letter case, recorded with the row's own text.
entry_list expected_entries(const entry_list& placed) {
    std::map<std::string, std::string> by_folded_path;
    for (const auto& [path, bytes] : placed) {
        by_folded_path[fold_path(path)] = bytes;
    }
    entry_list entries;
    for (const std::string& row : table_rows()) {
        const auto found = by_folded_path.find(fold_path(row));
        if (found != by_folded_path.end()) {
            entries.emplace_back(row, found->second);
        }
    }
    return entries;
}

std::vector<std::pair<std::string, uint64_t>> sizes_of(const entry_list& entries) {
    std::vector<std::pair<std::string, uint64_t>> sizes;
    for (const auto& [row, bytes] : entries) {
        sizes.emplace_back(row, bytes.size());
    }
    return sizes;
}

// Checks a successful run in `at`: its status, its transcript and the patch file byte for byte,
// and no temp file left.
void expect_success(const fs::path& at, const run_result& result, const std::string& transcript,
                    const std::string& patch) {
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exit_status, 0);
    expect_same(result.output, transcript, "transcripts");
    EXPECT_FALSE(path_exists(at / temp_name));
    ASSERT_TRUE(path_exists(at / patch_name));
    expect_same(read_file(at / patch_name), patch, "patch files");
}

// As expect_success for a run over stored entries, which also checks the patch file by its
// structure.
void expect_patch_of(const fs::path& dir, const run_result& result, const entry_list& entries) {
    expect_success(dir, result, success_transcript(sizes_of(entries)), stored_patch(entries));
    const std::vector<test_entry> checked = check_patch(read_file(dir / patch_name));
    ASSERT_EQ(checked.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(checked[i].name, entries[i].first);
        EXPECT_EQ(checked[i].contents, entries[i].second);
    }
}

class PatchMode : public TempFolderTest {};

TEST_F(PatchMode, OneStoredFileGivesTheExampleByteForByte) {
    write_file(dir / "color.pal", "abc");
    expect_success(dir, run_patchmaker(dir, {}), one_entry_transcript, one_entry_patch());
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"color.pal", patch_name}));
    EXPECT_EQ(read_file(dir / "color.pal"), "abc");
}

TEST_F(PatchMode, EmptySecondFileGivesTheExampleByteForByte) {
    write_file(dir / "color.pal", "abc");
    write_file(dir / row_path("data\\AI.TXT"), "");
    expect_success(dir, run_patchmaker(dir, {}), two_entry_transcript, two_entry_patch());
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"color.pal", "data", patch_name}));
}

TEST_F(PatchMode, CompressibleFilesBecomeZlibStreams) {
    std::string text;
    while (text.size() < 64 * 1024) {
        text += "Row " + std::to_string(text.size() % 977) + ": the patch keeps the row's text.\n";
    }
    struct row {
        const char* table_row;
        std::string bytes;
        bool is_compressed;
    };
    const row rows[] = {
        {"color.pal", text, true},                         // text-like
        {"data\\AI.TXT", std::string(1 << 20, 'A'), true}, // one long run
        {"font0.aaf", random_bytes(4096, 3), false},       // does not shrink
        {"FONT0.FON", std::string(1, 'x'), false},         // a stream needs 9 bytes
        {"text\\english\\QUOTES.TXT", std::string(300, '\0'), true},
    };
    for (const row& r : rows) {
        write_file(dir / row_path(r.table_row), r.bytes);
    }
    const run_result result = run_patchmaker(dir, {});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_FALSE(path_exists(dir / temp_name));
    const std::vector<test_entry> entries = check_patch(read_file(dir / patch_name));
    ASSERT_EQ(entries.size(), std::size(rows));
    std::string transcript = walk_start();
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(rows[i].table_row);
        EXPECT_EQ(entries[i].name, rows[i].table_row);
        EXPECT_EQ(entries[i].is_compressed, rows[i].is_compressed);
        EXPECT_EQ(entries[i].unpacked_size, rows[i].bytes.size());
        EXPECT_TRUE(entries[i].contents == rows[i].bytes) << "contents differ";
        transcript += adding(rows[i].table_row) + "[" + std::to_string(rows[i].bytes.size()) +
                      " >> " + std::to_string(entries[i].packed_size) + "] OK\n";
#if PATCHMAKER_E2E_NATIVE
        // The same zlib at the same settings gives the same stream (a foreign build may carry
        // another zlib release, so only there is the structure all that is checked).
        if (rows[i].is_compressed) {
            const std::string stream = zlib_stream(rows[i].bytes);
            ASSERT_FALSE(stream.empty()) << "zlib failed";
            const std::string patch = read_file(dir / patch_name);
            EXPECT_TRUE(patch.substr(entries[i].data_offset, entries[i].packed_size) == stream)
                << "not the level-1 stream";
        }
#endif
    }
    transcript += "\nInserting info blocks ... OK\n"
                  "Inserting sizes and positions ... OK\n"
                  "\nSuccesfully added 5 files\n\nAll Done\n";
    expect_same(result.output, transcript, "transcripts");
}

TEST_F(PatchMode, NameInOtherLetterCaseIsFoundAndRecordedAsTheRow) {
    struct row {
        const char* name;
        const char* color_path;
        const char* ai_path;
    };
    const row rows[] = {
        {"upper file names", "COLOR.PAL", "DATA\\ai.txt"},
        {"mixed at every level", "Color.Pal", "Data\\Ai.Txt"},
        {"only the folder differs", "color.pal", "DATA\\AI.TXT"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / row_path(rows[i].color_path), "abc");
        write_file(case_dir / row_path(rows[i].ai_path), "");
        expect_success(case_dir, run_patchmaker(case_dir, {}), two_entry_transcript,
                       two_entry_patch());
    }
}

TEST_F(PatchMode, NothingFoundLeavesNoOutputs) {
    struct row {
        const char* name;
        entry_list before; // files in the folder before the run; none of them is listed
    };
    const row rows[] = {
        {"empty folder", {}},
        {"old patch file", {{patch_name, "an old patch"}}},
        {"old patch file and stale temp file", {{patch_name, "old"}, {temp_name, "stale"}}},
        {"unlisted files only",
         {{"readme.txt", "x"}, {"color.pal.bak", "x"}, {"data/extra.txt", "x"}}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        std::vector<std::string> left;
        for (const auto& [path, bytes] : rows[i].before) {
            write_file(case_dir / row_path(path), bytes);
            const std::string top = path.substr(0, path.find('/'));
            if (top != patch_name && top != temp_name) {
                left.push_back(top);
            }
        }
        std::sort(left.begin(), left.end());
        const run_result result = run_patchmaker(case_dir, {});
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, nothing_found_transcript());
        EXPECT_EQ(list_dir(case_dir), left);
    }
}

TEST_F(PatchMode, EntriesFollowTheTableWhateverTheCreationOrder) {
    std::vector<std::string> rows = {
        table_rows().front(),
        "color.pal",
        "data\\AI.TXT",
        "font0.aaf",
        "FONT0.FON",
#if PATCHMAKER_SHIPPED_TABLE
        // The shipped table's row out of place, and its neighbours there.
        "proto\\SCENERY\\00001648.pro",
        "pro\\SCENERY\\00001649.pro",
        "proto\\SCENERY\\00001650.pro",
#endif
        "text\\english\\QUOTES.TXT",
    };
    std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
        return row_index(a) > row_index(b);
    });
    entry_list placed;
    for (const std::string& row : rows) { // last row first
        placed.emplace_back(row, "<" + row + ">");
        write_file(dir / row_path(row), placed.back().second);
    }
    const entry_list entries = expected_entries(placed);
    ASSERT_EQ(entries.size(), rows.size());
    EXPECT_EQ(entries.front().first, table_rows().front());
    EXPECT_EQ(entries.back().first, "text\\english\\QUOTES.TXT");
    expect_patch_of(dir, run_patchmaker(dir, {}), entries);
}

#if PATCHMAKER_SHIPPED_TABLE
TEST_F(PatchMode, OnlyListedPathsAreProbed) {
    // The one row out of order sits among the proto rows; a file of its name in the proto
    // folder is not its path, and neither is a proto name in the pro folder.
    const entry_list placed = {
        {"pro/SCENERY/00001649.pro", "in pro"},
        {"proto/SCENERY/00001649.pro", "in proto"},
        {"pro/SCENERY/00001648.pro", "proto name in pro"},
        {"proto/SCENERY/unlisted.pro", "unlisted"},
    };
    for (const auto& [path, bytes] : placed) {
        write_file(dir / row_path(path), bytes);
    }
    const entry_list entries = expected_entries(placed);
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(std::find(entries.begin(), entries.end(),
                          std::make_pair(std::string("pro\\SCENERY\\00001649.pro"),
                                         std::string("in pro"))) != entries.end());
    EXPECT_EQ(entries.size(), 1u + table_has_row_ignoring_case("proto\\SCENERY\\00001649.pro") +
                                  table_has_row_ignoring_case("pro\\SCENERY\\00001648.pro") +
                                  table_has_row_ignoring_case("proto\\SCENERY\\unlisted.pro"));
    expect_patch_of(dir, run_patchmaker(dir, {}), entries);
}
#endif

TEST_F(PatchMode, DirectoriesAndUnreadableFilesAreSkippedWithoutAWord) {
    fs::create_directories(dir / "color.pal" / "inside");
    write_file(dir / "color.pal/data.bin", "in a directory");
    write_file(dir / row_path("data\\AI.TXT"), "readable");
    entry_list placed = {{"data\\AI.TXT", "readable"}};
    if (permissions_bind(PATCHMAKER_E2E_NATIVE)) {
        write_file(dir / "font0.aaf", "no read permission");
        fs::permissions(dir / "font0.aaf", fs::perms::none);
    } else {
        note_omitted("an unreadable listed file");
    }
#if PATCHMAKER_E2E_NATIVE
    // A FIFO must neither block the probe nor be packed.
    ASSERT_EQ(mkfifo((dir / "FONT0.FON").c_str(), 0666), 0);
#endif
    write_file(dir / row_path("text\\english\\QUOTES.TXT"), "last");
    placed.emplace_back("text\\english\\QUOTES.TXT", "last");
    run_options options;
    options.unprivileged = true;
    expect_patch_of(dir, run_patchmaker(dir, {}, options), expected_entries(placed));
}

TEST_F(PatchMode, StaleTempFileIsTruncatedAndRemoved) {
    // Any byte left of the old temp file would end up in the patch file's directory.
    write_file(dir / "color.pal", "abc");
    write_file(dir / temp_name, random_bytes(4096, 7));
    expect_success(dir, run_patchmaker(dir, {}), one_entry_transcript, one_entry_patch());
}

TEST_F(PatchMode, ReaderClosedAtOnceChangesNoOutcome) {
    // As `patchmaker | true`: no line of the transcript can be written. Each form ends with the
    // status, the messages and the files that the same run writing its transcript to a file
    // has: the patch file and FileList.txt byte for byte.
    struct form {
        const char* name;
        std::vector<std::string> args;
        const char* made; // the output the run writes; nullptr for none
    };
    const form forms[] = {
        {"no argument", {}, patch_name},
        {"-a", {"-a"}, file_list_name},
        {"--paths", {"--paths", "paths.txt"}, patch_name},
        {"--paths -a", {"--paths", "paths.txt", "-a"}, file_list_name},
        {"--check", {"--check", "--paths", "paths.txt"}, nullptr},
    };
    const std::string ai = random_bytes(4096, 3);
    for (size_t i = 0; i < std::size(forms); ++i) {
        const form& f = forms[i];
        SCOPED_TRACE(f.name);
        const fs::path to_file = dir / ("file" + std::to_string(i));
        const fs::path to_closed = dir / ("closed" + std::to_string(i));
        for (const fs::path& at : {to_file, to_closed}) {
            write_file(at / "color.pal", std::string(3000, 'c')); // compresses
            write_file(at / row_path("data\\AI.TXT"), ai);        // is stored
            write_file(at / "paths.txt", "color.pal\r\ndata\\AI.TXT\r\n");
        }
        run_options file_options;
        file_options.output_path = (dir / ("transcript" + std::to_string(i))).string();
        const run_result written = run_patchmaker(to_file, f.args, file_options);
        run_options closed_options;
        closed_options.close_output_at_once = true;
        const run_result closed = run_patchmaker(to_closed, f.args, closed_options);

        EXPECT_FALSE(closed.signaled) << "signal " << closed.signal_number;
        EXPECT_EQ(closed.exit_status, written.exit_status);
        EXPECT_EQ(closed.errors, written.errors);
        EXPECT_NE(read_file(file_options.output_path), "") << "the transcript went nowhere";
        const std::vector<std::string> files = tree(to_file);
        EXPECT_EQ(tree(to_closed), files);
        if (f.made != nullptr) {
            EXPECT_TRUE(path_exists(to_file / f.made)) << "the run to a file made no output";
        }
        for (const std::string& file : files) {
            if (fs::is_regular_file(to_file / file) && fs::is_regular_file(to_closed / file)) {
                expect_same(read_file(to_closed / file), read_file(to_file / file), file.c_str());
            }
        }
    }
}

TEST_F(PatchMode, EveryRowPresent) {
    // One spelling per folder, as a real folder tree has: rows that spell a folder in other
    // letter cases find it ignoring case.
    std::map<std::string, std::string> folder_spelling; // folded folder path -> on disk
    entry_list placed;
    const auto& rows = table_rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string path;
        size_t start = 0;
        for (size_t end; (end = rows[i].find('\\', start)) != std::string::npos; start = end + 1) {
            const std::string folder = path + rows[i].substr(start, end - start);
            path = folder_spelling.emplace(fold_path(folder), folder).first->second + "/";
        }
        path += rows[i].substr(start);
        placed.emplace_back(path, std::to_string(i)); // a few bytes: stored
        write_file(dir / row_path(path), placed.back().second);
    }
    const entry_list entries = expected_entries(placed);
    ASSERT_EQ(entries.size(), rows.size());
    expect_patch_of(dir, run_patchmaker(dir, {}), entries);

#if PATCHMAKER_SHIPPED_TABLE
    // The shipped table's figures, checked on the file itself.
    const std::string patch = read_file(dir / patch_name);
    ASSERT_GE(patch.size(), 8u);
    const uint64_t row_count = table_fact_count(PATCHMAKER_TABLE_FACTS, "rows");
    // entry_count, then a block a row: name_length, is_compressed and the three sizes (17
    // bytes) around the row's own text.
    const uint64_t expected_directory_size =
        4 + row_count * 17 + table_fact_count(PATCHMAKER_TABLE_FACTS, "bytes of text");
    const uint32_t directory_size = u32_at(patch, patch.size() - 8);
    EXPECT_EQ(directory_size, expected_directory_size);
    EXPECT_EQ(u32_at(patch, patch.size() - 8 - directory_size), row_count); // entry_count
#endif
}

} // namespace
