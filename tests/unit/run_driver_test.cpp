// The run driver in this process: how many threads a run packs on, a buffer refused on any
// thread count, which ends the run with "Out of memory" on that file's line, and the record of
// a run describing the patch file the run wrote, whatever takes its name afterwards.

#include "run_driver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "master_paths.h"
#include "patch_writer.h"
#include "rerun.h"
#include "sample_record.h"
#include "temp_folder.h"
#include "test_files.h"
#include "work_queue.h"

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
        refuses_every_block = false;
        (void)unsetenv("PATCHMAKER_THREADS");
        WorkingFolderTest::TearDown();
    }

    // Runs patch mode here on `threads` threads; returns the transcript, and the patch file in
    // *patch.
    std::string run_on(const char* threads, int* status, std::string* patch) {
        EXPECT_EQ(setenv("PATCHMAKER_THREADS", threads, 1), 0);
        testing::internal::CaptureStdout();
        const path_list list = built_in_paths();
        *status = run_patch(&list, false, false, progress_hidden, nullptr);
        const std::string transcript = testing::internal::GetCapturedStdout();
        *patch = path_exists("patch000.dat") ? read_file("patch000.dat") : "";
        return transcript;
    }

    const char* rows[10] = {};
};

TEST_F(RefusedBuffer, IsOutOfMemoryOnEveryThreadCount) {
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("PATCHMAKER_THREADS=") + threads);
        refuses_every_block = true;
        int status = 0;
        std::string patch;
        const std::string transcript = run_on(threads, &status, &patch);
        EXPECT_EQ(status, -1);
        const std::string line = std::string("Adding \"") +
                                 std::string(40 - std::strlen(rows[0]), ' ') + rows[0] +
                                 "\" \nOut of memory\nError\n";
        EXPECT_TRUE(transcript.ends_with(line)) << transcript;
        EXPECT_FALSE(fs::exists("patch000.dat"));
        EXPECT_FALSE(fs::exists("00000000.tmp"));
    }
}

// A re-run's record describes the patch file the run wrote through its own handle. Another file
// renamed to patch000.dat after the run let its patch go (a backup put back, say, while the
// last transcript line waits on a full pipe) must not be taken for it: the next re-run would
// trust the other file's old times and copy its stale entries.
class RecordedPatch : public WorkingFolderTest {
  protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        cache = make_temp_folder("cache");
        ASSERT_EQ(setenv("PATCHMAKER_CACHE_DIR", cache.string().c_str(), 1), 0);
        ASSERT_EQ(setenv("PATCHMAKER_THREADS", "1", 1), 0);
    }

    void TearDown() override {
        before_recording = nullptr;
        (void)unsetenv("PATCHMAKER_CACHE_DIR");
        (void)unsetenv("PATCHMAKER_THREADS");
        remove_temp_folder(cache);
        WorkingFolderTest::TearDown();
    }

    // A run of the newer forms on the built-in table, keeping and reading records unless
    // `is_full`. Returns the patch file left, "" when there is none.
    static std::string run_here(bool is_full) {
        testing::internal::CaptureStdout();
        const path_list list = built_in_paths();
        EXPECT_EQ(run_patch(&list, true, !is_full, progress_hidden, nullptr), 0);
        (void)testing::internal::GetCapturedStdout();
        return path_exists("patch000.dat") ? read_file("patch000.dat") : "";
    }

    static void put_backup_back() {
        fs::rename("backup.dat", "patch000.dat");
    }

    fs::path cache;
};

TEST_F(RecordedPatch, AnotherFileTakingItsNameIsNotTrusted) {
    write_file("color.pal", "abc");
    const std::string first = run_here(false);
    ASSERT_EQ(first.substr(0, 3), "abc");
    write_file("backup.dat", first);
    fs::last_write_time("backup.dat", fs::file_time_type::clock::now() - std::chrono::hours(1));

    write_file("color.pal", "xyz"); // the same size: only its bytes tell
    before_recording = put_backup_back;
    (void)run_here(false);
    before_recording = nullptr;
    ASSERT_EQ(read_file("patch000.dat"), first) << "the seam put the backup in place";

    const std::string rerun = run_here(false);
    EXPECT_EQ(rerun.substr(0, 3), "xyz") << "the backup's stale entry was copied";
    EXPECT_EQ(rerun, run_here(true));
}

// The rule that tells an unchanged file from one that must be hashed or packed.
TEST(CompareEntry, TrustsTimesOnlyWhenTheyCannotMislead) {
    const run_record record = sample_record();
    const file_stamp was = record.entries[1].source;
    struct comparison {
        const char* name;
        file_stamp now;
        int expected;
    };
    file_stamp racy = was;
    racy.modified_ns = record.sources_stamped_ns - racy_margin_ns / 2;
    run_record racy_record = record;
    racy_record.entries[1].source = racy;
    // Modified a second before the run began taking stamps, and so possibly rewritten in the
    // same tick of a coarse clock after its stamp was taken: that the run went on for half a
    // minute more before it wrote the record proves nothing.
    file_stamp late = was;
    late.modified_ns = record.sources_stamped_ns - second;
    run_record late_record = record;
    late_record.entries[1].source = late;
    const comparison cases[] = {
        {"the same stamp", was, record_unchanged},
        {"modified again",
         {was.size, was.modified_ns + 1, was.changed_ns, was.identity},
         record_must_hash},
        {"its time set back: only the change time tells",
         {was.size, was.modified_ns, was.changed_ns + second, was.identity},
         record_must_hash},
        {"another file in its place",
         {was.size, was.modified_ns, was.changed_ns, {was.identity.device, was.identity.file + 1}},
         record_must_hash},
        {"another size",
         {was.size + 1, was.modified_ns, was.changed_ns, was.identity},
         record_changed},
    };
    for (const comparison& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare_entry(record, 1, c.now), c.expected);
    }
    // Modified in the last moments before the stamps: the same times may hide other bytes.
    EXPECT_EQ(compare_entry(racy_record, 1, racy), record_must_hash);
    ASSERT_LT(late.modified_ns, record.patch_stamped_ns - racy_margin_ns);
    EXPECT_EQ(compare_entry(late_record, 1, late), record_must_hash);
}

} // namespace
