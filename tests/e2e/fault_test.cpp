// Failures provoked through the real system: a file-size limit, a source too large for the
// format, and an interrupt. They need POSIX limits and signals to reach the program itself,
// so they run only when it runs natively.

#include "harness.h"

#if PATCHMAKER_E2E_NATIVE

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "patch_checker.h"
#include "patch_image.h"

namespace {

namespace fs = std::filesystem;

class Faults : public TempFolderTest {};

TEST_F(Faults, FileSizeLimitFailsTheRunAndRemovesBothOutputs) {
    // color.pal is stored as its 3 bytes, data\AI.TXT as its 4,096 (random bytes do not
    // shrink). The patch file then has: data 0..4099, entry_count 4099..4103, the two info
    // blocks (26 and 28 bytes) 4103..4157, directory_size 4157..4161, file_size 4161..4165.
    const std::string ai = random_bytes(4096, 1);
    const std::string color_ok = adding("color.pal") + "[3 >> 3] OK\n";
    const std::string ai_ok = adding("data\\AI.TXT") + "[4096 >> 4096] OK\n";
    const std::string end_ok = "\nInserting info blocks ... OK\n"
                               "Inserting sizes and positions ... OK\n"
                               "\nSuccesfully added 2 files\n\nAll Done\n";
    struct row {
        const char* name;
        int64_t limit;
        std::string after_start; // the transcript after "Working, please wait !!!"
    };
    const row rows[] = {
        {"no byte of the first entry", 0, adding("color.pal") + "[3 >> -1]  - WriteError\n"},
        {"second entry cut short", 1000,
         color_ok + adding("data\\AI.TXT") + "[4096 >> 997]  - WriteError\n"},
        {"entry_count cut short", 4101, color_ok + ai_ok + "\nInserting info blocks ... Error\n"},
        {"info blocks cut short", 4120, color_ok + ai_ok + "\nInserting info blocks ... Error\n"},
        {"directory_size cut short", 4159,
         color_ok + ai_ok +
             "\nInserting info blocks ... OK\nInserting sizes and positions ... Error\n"},
        {"file_size cut short", 4163,
         color_ok + ai_ok +
             "\nInserting info blocks ... OK\nInserting sizes and positions ... Error\n"},
        {"limit exactly the patch size", 4165, color_ok + ai_ok + end_ok},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
#if defined(__SANITIZE_THREAD__)
        if (r.limit == 0) {
            continue; // the thread sanitizer's runtime writes a file of its own before main
        }
#endif
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / "color.pal", "abc");
        write_file(case_dir / row_path("data\\AI.TXT"), ai);
        run_options options;
        options.file_size_limit = r.limit;
        const run_result result = run_patchmaker(case_dir, {}, options);
        EXPECT_FALSE(result.signaled) << "signal " << result.signal_number;
        EXPECT_EQ(result.output, walk_start() + r.after_start);
        if (r.limit == 4165) {
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(list_dir(case_dir),
                      (std::vector<std::string>{"color.pal", "data", patch_name}));
            EXPECT_EQ(read_file(case_dir / patch_name),
                      stored_patch({{"color.pal", "abc"}, {"data\\AI.TXT", ai}}));
        } else {
            EXPECT_EQ(result.exit_status, -1);
            EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{"color.pal", "data"}));
        }
    }
}

// A list whose write fails part way is never left cut short: the new list is written beside
// the old one and takes its name only when complete.
TEST_F(Faults, FileListCutShortIsReportedAndTheOldListKept) {
    std::string rows;
    for (const std::string& row : table_rows()) {
        rows += row + "\r\n";
    }
    // Half the list at most, so that it is cut short whatever table is embedded.
    const size_t limit = std::min<size_t>(1000, rows.size() / 2);
    struct cut_short {
        const char* name;
        std::vector<std::string> args;
        const char* old_list; // nullptr: none
        int status;
    };
    const cut_short cases[] = {
        {"-a, no list before", {"-a"}, nullptr, 0}, // listing mode's status is 0 whatever happened
        {"-a over an old list", {"-a"}, "an old list\r\n", 0},
        {"--paths -a over an old list", {"--paths", "paths.txt", "-a"}, "an old list\r\n", 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const cut_short& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path at = dir / std::to_string(i);
        fs::create_directory(at);
        write_file(at / "paths.txt", rows);
        if (c.old_list != nullptr) {
            write_file(at / file_list_name, c.old_list);
        }
        run_options options;
        options.file_size_limit = static_cast<int64_t>(limit);
        const run_result result = run_patchmaker(at, c.args, options);
        EXPECT_FALSE(result.signaled) << "signal " << result.signal_number;
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.output, banner() + "Creating file FileList.txt ... OK\n" +
                                     "\nWrite error - FileList.txt was left as it was !!!");
        EXPECT_EQ(path_exists(at / file_list_name), c.old_list != nullptr);
        if (c.old_list != nullptr) {
            EXPECT_EQ(read_file(at / file_list_name), c.old_list);
        }
        EXPECT_EQ(list_dir(at).size(), c.old_list != nullptr ? 2u : 1u) << "a temp file is left";
    }
}

TEST_F(Faults, HeapTooSmallForAFileFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves far more address space than the limit";
#else
    // The file fits the limit once, but not together with its packed buffer (a tenth more).
    const std::string first = table_rows().front();
    write_file(dir / row_path(first), "first");
    write_file(dir / "color.pal", std::string(size_t{48} << 20, 'x'));
    run_options options;
    options.address_space_limit = int64_t{80} << 20;
    const run_result result = run_patchmaker(dir, {}, options);
    EXPECT_FALSE(result.signaled) << "signal " << result.signal_number;
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(result.output, walk_start() + adding(first) + "[5 >> 5] OK\n" + adding("color.pal") +
                                 "\nOut of memory\n" + "Error\n");
    const std::string first_folder = first.substr(0, first.find('\\'));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{first_folder, "color.pal"}));
#endif
}

TEST_F(Faults, SourceOfFourGiBFailsTheRun) {
    const std::string first = table_rows().front();
    write_file(dir / row_path(first), "first");
    write_file(dir / "color.pal", "");
    fs::resize_file(dir / "color.pal", uint64_t{1} << 32); // sparse: no disk space taken
    const run_result result = run_patchmaker(dir, {});
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(result.output, walk_start() + adding(first) + "[5 >> 5] OK\n" + adding("color.pal") +
                                 " - Over 4 GiB" + "Error\n");
    EXPECT_FALSE(path_exists(dir / patch_name));
    EXPECT_FALSE(path_exists(dir / temp_name));
}

// Three large files keep the program busy well after the first "Adding" line.
constexpr uint64_t large_size = uint64_t{48} << 20;

// What the test does right after sending a signal, given the signal: nothing, except under
// the thread sanitizer. Its runtime holds a signal back until the thread that took it enters
// one of the calls it watches, and one that comes while the main thread is between such calls
// on its way into a wait is sometimes not delivered at all (seen only in that build, in the
// first milliseconds after an "Adding" text). The signal is sent again, spaced out, until the
// program has surely taken one; to a program ending by the first, those are harmless.
std::function<void(int)> resend(int signal_number) {
#if defined(__SANITIZE_THREAD__)
    return [signal_number](int pid) {
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)kill(pid, signal_number); // a process that has ended but not been waited for
        }                                   // takes it without effect
    };
#else
    (void)signal_number;
    return {};
#endif
}

std::vector<std::string> put_large_files(const fs::path& dir, uint64_t size = large_size) {
    const char* const rows[] = {"color.pal", "data\\AI.TXT", "font0.aaf"};
    for (uint64_t i = 0; i < std::size(rows); ++i) {
        write_file(dir / row_path(rows[i]), random_bytes(size, 100 + i));
    }
    return list_dir(dir);
}

TEST_F(Faults, InterruptRemovesBothOutputsAndEndsByTheSignal) {
    const std::vector<std::string> sources = put_large_files(dir);
    for (int signal_number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        run_options options;
        options.signal_number = signal_number;
        options.signal_after = adding("color.pal");
        options.after_signal = resend(signal_number);
        const run_result result = run_patchmaker(dir, {}, options);
        EXPECT_TRUE(result.signaled);
        EXPECT_EQ(result.signal_number, signal_number);
        EXPECT_TRUE(result.output.starts_with(walk_start() + adding("color.pal"))) << result.output;
        EXPECT_EQ(list_dir(dir), sources);
    }
}

TEST_F(Faults, SignalsAtBusyWorkersEndTheRunOnTheMainThread) {
    // Eight workers packing when the signal comes, and it comes again and again while the
    // outputs are removed: it is handled once, on the main thread, and ends the run.
    const std::vector<std::string> sources = put_large_files(dir, uint64_t{16} << 20);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    for (int round = 0; round < 8; ++round) {
        const int signal_number = signals[round % std::size(signals)];
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " +
                     std::to_string(signal_number));
        run_options options;
        options.environment.push_back("PATCHMAKER_THREADS=8");
        options.signal_number = signal_number;
        options.signal_after = adding("color.pal");
        options.after_signal = [signal_number](int pid) {
            for (int i = 0; i < 20; ++i) {
                (void)kill(pid, signal_number); // fails once the process has gone
            }
            if (const std::function<void(int)> again = resend(signal_number)) {
                again(pid);
            }
        };
        const run_result result = run_patchmaker(dir, {}, options);
        EXPECT_TRUE(result.signaled);
        EXPECT_EQ(result.signal_number, signal_number);
        EXPECT_EQ(result.exit_status, 128 + signal_number);
        EXPECT_EQ(list_dir(dir), sources);
    }
}

TEST_F(Faults, InterruptWhileAnOutputIsCreatedLeavesItWholeOrGone) {
    // An old output of 64 MiB takes a moment to empty; the signal comes right after the step
    // is announced, before, while or after the file is emptied. Whenever it lands, the old file
    // is either untouched or removed, never left empty or cut short, and no new file stays.
    const uint64_t old_size = uint64_t{64} << 20;
    struct row {
        const char* name;
        const char* output;
        const char* announced;
    };
    const row rows[] = {
        {"emptying an old patch file", patch_name, "Creating patch file ... "},
        {"emptying an old temp file", temp_name, "Creating temp file ... "},
    };
    for (const row& r : rows) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(r.name) + ", round " + std::to_string(round));
            const fs::path at = dir / (std::string(r.output) + std::to_string(round));
            fs::create_directory(at);
            write_file(at / "color.pal", "abc");
            write_file(at / row_path(r.output), std::string(old_size, 'o'));
            run_options options;
            options.signal_number = SIGTERM;
            options.signal_after = r.announced;
            const run_result result = run_patchmaker(at, {}, options);
            EXPECT_TRUE(result.signaled) << result.output;
            EXPECT_EQ(result.signal_number, SIGTERM);
            const std::vector<std::string> left = list_dir(at);
            const bool old_is_there = path_exists(at / r.output);
            EXPECT_EQ(left.size(), old_is_there ? 2u : 1u) << "a new output stays";
            if (old_is_there) {
                EXPECT_EQ(fs::file_size(at / r.output), old_size) << "the old file was changed";
            }
        }
    }
}

TEST_F(Faults, ReaderThatStopsEarlyLeavesTheRunToFinish) {
    // As `patchmaker | head`: every transcript line after the first file's meets a pipe nobody
    // reads, while the outputs are guarded and two files are still to be packed. The run
    // finishes as if it had been read to the end; a SIGPIPE sent by hand is ignored alike.
    const uint64_t size = uint64_t{8} << 20;
    put_large_files(dir, size);
    const char* const rows[] = {"color.pal", "data\\AI.TXT", "font0.aaf"};
    struct ending {
        const char* name;
        bool closes_output;
        int signal_number;
    };
    const ending endings[] = {{"reader gone", true, 0}, {"SIGPIPE sent", false, SIGPIPE}};
    for (const ending& e : endings) {
        SCOPED_TRACE(e.name);
        run_options options;
        if (e.closes_output) {
            options.close_output_after = adding("color.pal");
        }
        options.signal_number = e.signal_number;
        options.signal_after = adding("color.pal");
        const run_result result = run_patchmaker(dir, {}, options);
        EXPECT_FALSE(result.signaled) << "signal " << result.signal_number;
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_FALSE(path_exists(dir / temp_name));
        const std::vector<test_entry> entries = check_patch(read_file(dir / patch_name));
        ASSERT_EQ(entries.size(), std::size(rows));
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, rows[i]);
            EXPECT_EQ(entries[i].contents, read_file(dir / row_path(rows[i])));
        }
    }
}

TEST_F(Faults, SignalIgnoredAtStartStaysIgnored) {
    // As under nohup: the hangup must not end the run.
    const uint64_t size = uint64_t{8} << 20;
    put_large_files(dir, size);
    run_options options;
    options.ignored_signals = {SIGHUP};
    options.signal_number = SIGHUP;
    options.signal_after = adding("color.pal");
    const run_result result = run_patchmaker(dir, {}, options);
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(
        result.output,
        success_transcript({{"color.pal", size}, {"data\\AI.TXT", size}, {"font0.aaf", size}}));
    EXPECT_FALSE(path_exists(dir / temp_name));
    EXPECT_EQ(check_patch(read_file(dir / patch_name)).size(), 3u);
}

} // namespace

#endif
