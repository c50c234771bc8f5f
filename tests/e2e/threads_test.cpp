// Packing on several threads: with any thread count, every outcome of a run is the outcome of
// the run on one thread, byte for byte: the patch file, the transcript, the exit status and
// what is left in the folder, for a run that succeeds and for each way a run fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "patch_checker.h"

namespace {

namespace fs = std::filesystem;

class Threads : public TempFolderTest {};

// The files of a folder of the shape a mod has: many small files, some large, some that
// deflate and some that do not, an empty one, spread over the whole table. Made once.
const std::vector<std::pair<std::string, std::string>>& mod_folder_files() {
    static const std::vector<std::pair<std::string, std::string>> files = [] {
        std::vector<std::pair<std::string, std::string>> made;
        const std::vector<std::string>& rows = table_rows();
        const size_t stride = rows.size() > 58 ? rows.size() / 58 : 1; // about 58 files
        for (size_t i = 0, n = 0; i < rows.size(); i += stride, ++n) {
            const uint64_t size = n % 11 == 3 ? 0 : n % 7 == 0 ? (uint64_t{1} << 20) + n : 700 * n;
            made.emplace_back(rows[i], n % 2 == 0 ? text_like(size, n) : random_bytes(size, n));
        }
        return made;
    }();
    return files;
}

void put_mod_folder(const fs::path& dir) {
    for (const auto& [row, content] : mod_folder_files()) {
        write_file(dir / row_path(row), content);
    }
}

// Half the bytes of the mod folder's files: a file-size limit that the run reaches midway.
int64_t half_of_mod_folder() {
    uint64_t total = 0;
    for (const auto& file : mod_folder_files()) {
        total += file.second.size();
    }
    return static_cast<int64_t>(total / 2);
}

// What a run leaves: compared whole between thread counts.
struct outcome {
    run_result result;
    std::vector<std::string> names; // the folder's content afterwards
    std::string patch;              // patch000.dat, when there is one
};

outcome run_with_threads(const fs::path& dir, const std::string& threads,
                         const std::function<void(const fs::path&)>& make,
                         const run_options& base) {
    fs::create_directory(dir);
    make(dir);
    run_options options = base;
    options.environment.push_back("PATCHMAKER_THREADS=" + threads);
    outcome o;
    o.result = run_patchmaker(dir, {}, options);
    o.names = list_dir(dir);
    if (path_exists(dir / patch_name)) {
        o.patch = read_file(dir / patch_name);
    }
    return o;
}

struct identity_case {
    const char* name;
    std::function<void(const fs::path&)> make;
    run_options options;
    int expected_status;
};

void expect_same_outcome_on_every_thread_count(const fs::path& dir, const identity_case& c) {
    SCOPED_TRACE(c.name);
    const outcome one =
        run_with_threads(dir / (std::string(c.name) + "-1"), "1", c.make, c.options);
    EXPECT_FALSE(one.result.signaled);
    EXPECT_EQ(one.result.exit_status, c.expected_status) << one.result.output;
    if (c.expected_status == 0) {
        EXPECT_FALSE(check_patch(one.patch).empty());
    }
    for (const char* threads : {"2", "3", "8"}) {
        SCOPED_TRACE(std::string("PATCHMAKER_THREADS=") + threads);
        const outcome many = run_with_threads(dir / (std::string(c.name) + "-" + threads), threads,
                                              c.make, c.options);
        EXPECT_EQ(many.result.signaled, one.result.signaled);
        EXPECT_EQ(many.result.exit_status, one.result.exit_status);
        expect_same(many.result.output, one.result.output, "transcripts");
        EXPECT_EQ(many.names, one.names);
        expect_same(many.patch, one.patch, "patch files");
    }
}

TEST_F(Threads, EveryThreadCountMakesTheOneThreadPatch) {
    expect_same_outcome_on_every_thread_count(dir, {"mod folder", put_mod_folder, {}, 0});
}

TEST_F(Threads, FileLargerThanTheMemoryBudgetIsPackedAlone) {
    // 72 MiB of raw and packed buffers alone: more than the 64 MiB that may be in flight.
    static const std::string large = text_like(uint64_t{34} << 20, 2);
    const auto make = [](const fs::path& dir) {
        write_file(dir / "color.pal", text_like(1 << 20, 1));
        write_file(dir / row_path("data\\AI.TXT"), large);
        write_file(dir / "font0.aaf", random_bytes(1 << 20, 3));
        write_file(dir / row_path("text\\english\\QUOTES.TXT"), text_like(4096, 4));
    };
    expect_same_outcome_on_every_thread_count(dir, {"larger than the budget", make, {}, 0});
}

TEST_F(Threads, FirstFailingFileEndsTheRunOnEveryThreadCount) {
    // Files after the failing one are packed ahead on several threads; none of their bytes or
    // lines may appear.
    const auto four_gib_source = [](const fs::path& dir) {
        put_mod_folder(dir);
        write_file(dir / "color.pal", "");
        fs::resize_file(dir / "color.pal", uint64_t{1} << 32); // sparse: no disk space taken
    };
    expect_same_outcome_on_every_thread_count(dir, {"source of 4 GiB", four_gib_source, {}, -1});
#if PATCHMAKER_E2E_NATIVE
    run_options size_limit;
    size_limit.file_size_limit = half_of_mod_folder();
    expect_same_outcome_on_every_thread_count(dir,
                                              {"file-size limit", put_mod_folder, size_limit, -1});
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The last large file fits the heap alone, not with its packed buffer: refused on every
    // thread count, after the files before it were appended.
    const auto heap_too_small = [](const fs::path& dir) {
        put_mod_folder(dir);
        write_file(dir / row_path("text\\english\\QUOTES.TXT"), std::string(size_t{60} << 20, 'x'));
    };
    run_options address_limit;
    address_limit.address_space_limit = int64_t{100} << 20;
    expect_same_outcome_on_every_thread_count(
        dir, {"heap too small for a file", heap_too_small, address_limit, -1});
#endif
#endif
}

#if PATCHMAKER_E2E_NATIVE
// The least address-space limit, to 64 KiB, under which a run on one thread of the folder that
// `make` fills ends with 0: what that folder needs on this machine and build. The search starts
// at 7 MiB, below which the program's libraries no longer load.
int64_t one_thread_need(const fs::path& dir, const std::function<void(const fs::path&)>& make) {
    fs::create_directory(dir);
    make(dir);
    int64_t fails = int64_t{7} << 20;
    int64_t passes = int64_t{1} << 30;
    while (passes - fails > (int64_t{64} << 10)) {
        const int64_t limit = (fails + passes) / 2;
        run_options options;
        options.environment.push_back("PATCHMAKER_THREADS=1");
        options.address_space_limit = limit;
        (run_patchmaker(dir, {}, options).exit_status == 0 ? passes : fails) = limit;
    }
    return passes;
}

TEST_F(Threads, UnderAMemoryLimitEveryThreadCountEndsAsOneThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves far more address space than the limits";
#else
    // Each limit is measured here: the one-thread run's need, plus what each row adds. Eight
    // workers' stacks and zlib states take about 3 MiB beside it.
    const int64_t eight_workers = int64_t{4} << 20;
    static const std::string ten_mib = random_bytes(uint64_t{10} << 20, 5);
    static const std::string large = text_like(uint64_t{24} << 20, 6);
    const auto one_file = [](const fs::path& dir) { write_file(dir / "color.pal", ten_mib); };
    const auto small_files = [](const fs::path& dir) {
        const std::vector<std::string>& rows = table_rows();
        const size_t stride = rows.size() > 40 ? rows.size() / 40 : 1; // a short custom table
        for (size_t i = 0; i < rows.size(); i += stride) {
            write_file(dir / row_path(rows[i]), text_like(3000 + 500 * i % 20000, i));
        }
    };
    const auto small_and_large = [](const fs::path& dir) {
        put_mod_folder(dir);
        write_file(dir / row_path("text\\english\\QUOTES.TXT"),
                   large); // packed after many small files
    };
    struct row {
        const char* name;
        std::function<void(const fs::path&)> make;
        int64_t above_need; // the limit: the one-thread run's need plus this
        int expected_status;
    };
    const row rows[] = {
        // The file's buffers and the workers fit, and no more: before, each worker reserved an
        // 8 MiB stack and a heap arena of its own, and the run ended "Out of memory".
        {"one file that only just fits", one_file, eight_workers, 0},
        // Only the first workers get their zlib state (or stack); the others are not started.
        {"workers refused their zlib state", small_files, int64_t{512} << 10, 0},
        // The small files in flight hold the heap the large one needs: it is refused, waits
        // for them and is tried again alone.
        {"many small files and a large one", small_and_large, 2 * eight_workers, 0},
        // Refused alone too: "Out of memory" on its line, after the files before it.
        {"one file a little too large", one_file, -(int64_t{1} << 20), -1},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        run_options options;
        options.address_space_limit =
            one_thread_need(dir / ("need-" + std::to_string(i)), r.make) + r.above_need;
        fs::create_directory(dir / std::to_string(i));
        expect_same_outcome_on_every_thread_count(dir / std::to_string(i),
                                                  {r.name, r.make, options, r.expected_status});
    }
#endif
}
#endif

#if PATCHMAKER_E2E_NATIVE
TEST_F(Threads, FewHandlesNeverHideAFile) {
    // The files probed ahead hold handles until they are read; with few to spare, a probe that
    // ran out of them would take a present file for an absent one.
    // Large files first keep the workers busy while the rows behind them are probed.
    const auto make = [](const fs::path& dir) {
        const std::vector<std::string>& rows = table_rows();
        const size_t stride = rows.size() > 200 ? rows.size() / 200 : 1;
        for (size_t i = 0; i < rows.size(); i += stride) {
            write_file(dir / row_path(rows[i]),
                       i < 2 * stride ? random_bytes(8 << 20, i) : text_like(900, i));
        }
    };
    run_options few_handles;
    few_handles.handle_limit = 24;
    expect_same_outcome_on_every_thread_count(dir, {"few handles", make, few_handles, 0});
}
#endif

} // namespace
