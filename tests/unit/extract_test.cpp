// extract_entry at the moments and on the paths that a run of patchinfo cannot be made to reach
// on demand: a file that appears at the target while the entry is written, and the temp-file
// paths that this machine's file systems never take (a named temp file where O_TMPFILE works,
// a hard link where RENAME_NOREPLACE works).

#include "extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "patch_image.h"
#include "patch_reader.h"
#include "platform.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The ways a temp file can be made and named, as temp_seam selects them.
struct temp_path {
    const char* label;
    temp_faults faults;
};
const temp_path temp_paths[] = {
    {"unnamed temp file, renamed without replacing", {false, false}},
    {"named temp file, renamed without replacing", {true, false}},
    {"unnamed temp file, linked", {false, true}},
    {"named temp file, linked", {true, true}},
};

// The before_naming hook of these tests: another process's file appears at the target.
int hook_calls = 0;
void put_their_file(const fs::path& target) {
    ++hook_calls;
    write_file(target, "theirs");
}

class ExtractEntry : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        hook_calls = 0;
    }

    void TearDown() override {
        temp_seam = {false, false};
        before_naming = nullptr;
        TempFolderTest::TearDown();
    }

    // Extracts the first entry of the patch file `bytes` below the folder `out`, which exists.
    int extract_first(const std::vector<uint8_t>& bytes, const fs::path& out, bool force,
                      std::string& problem) {
        patch_source source = memory_source(bytes.data(), bytes.size());
        patch_directory directory;
        std::string error;
        if (read_directory(source, directory, error) != 0) {
            ADD_FAILURE() << error;
            return -1;
        }
        const int folder_fd = open_folder(out.string().c_str());
        EXPECT_GE(folder_fd, 0);
        const int status = extract_entry(source, directory, find_name_clashes(directory), 0,
                                         folder_fd, out, force, problem);
        (void)close_fd(folder_fd);
        return status;
    }
};

TEST_F(ExtractEntry, NeverReplacesAFileThatAppearsWhileTheEntryIsWritten) {
    const std::string content = random_bytes(200, 7) + std::string(2000, 'a');
    patch_image image;
    add_compressed(image, "data\\AI.TXT", content);
    const std::vector<uint8_t> bytes = assemble(image);
    int number = 0;
    for (const temp_path& path : temp_paths) {
        SCOPED_TRACE(path.label);
        temp_seam = path.faults;
        const fs::path out = dir / ("out" + std::to_string(number++));
        fs::create_directories(out);
        const fs::path target = out / "data" / "AI.TXT";

        // Nothing in the way: the entry takes its name, and the temp name is gone.
        before_naming = nullptr;
        std::string problem;
        EXPECT_EQ(extract_first(bytes, out, false, problem), 0) << problem;
        EXPECT_TRUE(read_file(target) == content);
        EXPECT_EQ(list_dir(out / "data"), std::vector<std::string>{"AI.TXT"});

        // A file appears after the target was found free: it keeps its bytes.
        fs::remove(target);
        before_naming = put_their_file;
        hook_calls = 0;
        EXPECT_EQ(extract_first(bytes, out, false, problem), -1);
        EXPECT_EQ(problem, target.string() + " exists; use --force to overwrite it");
        EXPECT_EQ(hook_calls, 1);
        EXPECT_EQ(read_file(target), "theirs");
        EXPECT_EQ(list_dir(out / "data"), std::vector<std::string>{"AI.TXT"});

        // --force replaces whatever has the name by then.
        problem.clear();
        EXPECT_EQ(extract_first(bytes, out, true, problem), 0) << problem;
        EXPECT_EQ(hook_calls, 2);
        EXPECT_TRUE(read_file(target) == content);
        EXPECT_EQ(list_dir(out / "data"), std::vector<std::string>{"AI.TXT"});
    }
}

// On Linux the tests always get O_TMPFILE files, which vanish with their handle; a named temp
// file, which other hosts and some file systems use, is left behind unless removed.
TEST_F(ExtractEntry, LeavesNoNamedTempFileWhenAnEntryFails) {
    temp_seam.refuse_unnamed = true;
    // Large enough that many pieces are written before the fault shows at the end.
    const std::string content = random_bytes(100000, 3) + std::string(200000, 'r');
    patch_image wrong_check;
    add_compressed(wrong_check, "data\\keep.txt", content);
    wrong_check.data.back() = static_cast<char>(wrong_check.data.back() ^ 0x01); // Adler-32
    patch_image too_long;
    add_compressed(too_long, "data\\keep.txt", content);
    too_long.blocks[0].unpacked_size = 250000;
    struct bad_case {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* problem_start;
    };
    const std::vector<bad_case> cases = {
        {"wrong Adler-32", assemble(wrong_check), "Adler-32 is "},
        {"more than unpacked_size", assemble(too_long), "zlib stream inflates to more than"},
    };
    int number = 0;
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A file there keeps its bytes, and nothing is left beside it.
        const fs::path out = dir / ("out" + std::to_string(number++));
        fs::create_directories(out / "data");
        write_file(out / "data" / "keep.txt", "precious");
        std::string problem;
        EXPECT_EQ(extract_first(c.bytes, out, true, problem), -1);
        EXPECT_EQ(problem.rfind(c.problem_start, 0), 0u) << problem;
        EXPECT_EQ(read_file(out / "data" / "keep.txt"), "precious");
        EXPECT_EQ(list_dir(out / "data"), std::vector<std::string>{"keep.txt"});
        // No file yet: neither a file nor the folder made for it is left.
        const fs::path fresh = dir / ("fresh" + std::to_string(number));
        fs::create_directories(fresh);
        EXPECT_EQ(extract_first(c.bytes, fresh, false, problem), -1);
        EXPECT_TRUE(fs::is_empty(fresh));
    }
}

} // namespace
