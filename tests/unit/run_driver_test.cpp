// The run driver in this process: how many threads a run packs on, and a buffer refused on one
// thread, which ends the run with "Out of memory" on that file's line.

#include "run_driver.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "master_paths.h"
#include "patch_writer.h"
#include "temp_folder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

TEST(ThreadsToUse, TakesOnlyAPositiveDecimalNumber) {
    struct row {
        const char* setting;
        int expected; // with 6 processors
    };
    const row rows[] = {
        {nullptr, 6}, {"", 6},    {"1", 1},     {"4", 4},     {"0", 6},
        {"-2", 6},    {"+2", 6},  {" 2", 6},    {"2 ", 6},    {"2x", 6},
        {"0x10", 6},  {"1.5", 6}, {"256", 256}, {"257", 256}, {"99999999999999999999999", 256},
        {"abc", 6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting == nullptr ? "(unset)" : r.setting);
        EXPECT_EQ(threads_to_use(r.setting, 6), r.expected);
    }
}

// A working folder of its own for each test, holding ten files spread over the table.
class RefusedBuffer : public WorkingFolderTest {
  protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        for (uint32_t i = 0; i < 10; ++i) {
            const char* row = master_paths[i * (master_path_count / 10)];
            write_file(row_path(row), std::string(20000 + i * 7000, static_cast<char>('a' + i)));
            rows[i] = row;
        }
    }

    void TearDown() override {
        faults = {};
        (void)unsetenv("PATCHMAKER_THREADS");
        WorkingFolderTest::TearDown();
    }

    // Runs patch mode here on `threads` threads; returns the transcript, and the patch file in
    // *patch.
    std::string run_on(const char* threads, int* status, std::string* patch) {
        EXPECT_EQ(setenv("PATCHMAKER_THREADS", threads, 1), 0);
        testing::internal::CaptureStdout();
        const path_list list = built_in_paths();
        *status = run_patch(&list, false, false, progress_hidden);
        const std::string transcript = testing::internal::GetCapturedStdout();
        *patch = path_exists("patch000.dat") ? read_file("patch000.dat") : "";
        return transcript;
    }

    const char* rows[10] = {};
};

TEST_F(RefusedBuffer, OnOneThreadIsOutOfMemory) {
    faults.refuse_raw_buffer = true;
    int status = 0;
    std::string patch;
    const std::string transcript = run_on("1", &status, &patch);
    EXPECT_EQ(status, -1);
    const std::string line = std::string("Adding \"") +
                             std::string(40 - std::strlen(rows[0]), ' ') + rows[0] +
                             "\" \nOut of memory\nError\n";
    EXPECT_TRUE(transcript.ends_with(line)) << transcript;
    EXPECT_FALSE(fs::exists("patch000.dat"));
    EXPECT_FALSE(fs::exists("00000000.tmp"));
}

} // namespace
