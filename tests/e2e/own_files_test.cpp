// What a run must never do: write through a link at one of its output names, run when only
// help was asked for, read a listed path that leads out of the working folder, leave a broken
// patch file when a signal or a second run comes, or call a run done while an output it had
// to remove stays behind.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if PATCHMAKER_E2E_NATIVE
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "harness.h"
#include "patch_checker.h"
#include "patch_image.h"

#ifndef PATCHMAKER_VERSION
#error "PATCHMAKER_VERSION must give the version the program reports"
#endif

namespace {

namespace fs = std::filesystem;

// Each test works in the fixture's folder `dir`; tests that run more than once make one numbered
// subfolder per case, so no run sees another case's files.
class OwnFiles : public TempFolderTest {};

// The patch file of a folder holding only color.pal = "abc".
const std::string color_patch = stored_patch({{"color.pal", "abc"}});

// The file list of the built-in table: every row followed by CR LF.
std::string expected_file_list() {
    // Built by appending CR LF after each row, so the last row also ends in CR LF and an empty
    // table would give "".
    std::string list;
    for (const std::string& row : table_rows()) {
        list += row + "\r\n";
    }
    return list;
}

// Each output, with the run that creates it and that run's outcome when creating it fails.
struct output_case {
    // The name the run writes, which each test blocks or links in its own way before running.
    const char* output;
    // Empty means a plain patch-mode run; {"-a"} asks for the file list instead.
    std::vector<std::string> args;
    // The exact transcript when this output cannot be created: the temp file comes first, so
    // blocking the patch file still shows the temp file as created.
    std::string failure_transcript;
    // Patch-mode failures end with -1, while a failed file list still exits 0.
    int failure_status;
};

// Rows in the order a run meets its outputs: temp file, patch file, then the -a file list.
std::vector<output_case> output_cases() {
    return {
        {temp_name, {}, banner() + "Creating temp file ... Error !!!", -1},
        {patch_name,
         {},
         banner() + "Creating temp file ... OK\nCreating patch file ... Error !!!",
         -1},
        {file_list_name, {"-a"}, banner() + "Creating file FileList.txt ... Error !!!", 0},
    };
}

// Takes its argument by value and returns the sorted copy, because list_dir results are compared
// against it and expectations must be in that order.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The output name and "other-name" share one inode before the run. The run must put a new file at
// the output name instead of writing into the shared one. "other-name" keeping "precious" and a
// link count of 1 afterwards show that the output name no longer points at it.
TEST_F(OwnFiles, HardLinkedOutputIsReplacedAndItsOtherNameKeepsItsBytes) {
    const std::vector<output_case> cases = output_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const output_case& c = cases[i];
        SCOPED_TRACE(c.output);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / "color.pal", "abc");
        write_file(case_dir / "other-name", "precious");
        fs::create_hard_link(case_dir / "other-name", case_dir / c.output);
        const run_result result = run_patchmaker(case_dir, c.args);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(read_file(case_dir / "other-name"), "precious");
        EXPECT_EQ(fs::hard_link_count(case_dir / "other-name"), 1u);
        // The temp and patch cases are both plain runs, so both check the finished patch and that
        // no temp file stays; only the -a case checks the list.
        if (c.args.empty()) {
            EXPECT_EQ(result.output, success_transcript({{"color.pal", 3}}));
            EXPECT_EQ(read_file(case_dir / patch_name), color_patch);
            EXPECT_FALSE(path_exists(case_dir / temp_name));
        } else {
            expect_same(read_file(case_dir / file_list_name), expected_file_list(), "file lists");
        }
    }
}

// Each request gets a folder holding a patch file and an unlisted file, the state in which a real
// run would remove the patch file.
TEST_F(OwnFiles, HelpAndVersionTouchNoFile) {
    // The folder where a game keeps its installed patch: nothing listed, and a patch file that
    // a run would remove.
    const std::vector<std::vector<std::string>> requests = {
        {"--help"}, {"/?"}, {"--help", "-a"}, {"--version"}, {"--version", "x"}};
    std::string help_text;
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::vector<std::string>& args = requests[i];
        // Traces as, for example, "--help -a" or "--version x", so a failure names the request.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / patch_name, "the installed patch");
        write_file(case_dir / "notes.txt", "not listed");
        const run_result result = run_patchmaker(case_dir, args);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, 0);
        // Exactly the two prepared files remain, so nothing was created and the patch file was not
        // removed.
        EXPECT_EQ(list_dir(case_dir), (std::vector<std::string>{"notes.txt", patch_name}));
        EXPECT_EQ(read_file(case_dir / patch_name), "the installed patch");
        if (args[0] == "--version") {
            // NAME VERSION first, as scripts expect; the banner belongs to a run, not here.
            EXPECT_EQ(result.output,
                      std::string("patchmaker ") + PATCHMAKER_VERSION +
                          "\n"
                          "Copyright (c) 2026 the patchmaker developers\n"
                          "License: MIT <https://opensource.org/license/mit>\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n");
            // The version text has no banner and no usage, so the help checks below do not apply
            // to it.
            continue;
        }
        // ASSERT ends the whole test here, not just this request, since the substr below depends
        // on the banner being there.
        ASSERT_TRUE(result.output.starts_with(banner())) << result.output;
        const std::string text = result.output.substr(banner().size());
        for (const char* topic : {"Usage: patchmaker", "-a, -A", "FileList.txt", patch_name,
                                  temp_name, "removed", "Exit status"}) {
            EXPECT_NE(text.find(topic), std::string::npos) << "the usage omits " << topic;
        }
        // The first help text becomes the reference; "--help", "/?" and "--help -a" must all print
        // it exactly.
        if (help_text.empty()) {
            help_text = text;
        }
        EXPECT_EQ(text, help_text) << "every request for help gets the same text";
    }
}

// Each output is blocked twice, once by a folder at its name and once by a read-only file, giving
// six rows.
TEST_F(OwnFiles, OutputBlockedByAFolderOrAReadOnlyFileFailsThatStepAndStaysAsItWas) {
    struct row {
        output_case blocked;
        bool by_folder; // else by a read-only file
    };
    std::vector<row> rows;
    for (const output_case& c : output_cases()) {
        rows.push_back({c, true});
        rows.push_back({c, false});
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const output_case& c = rows[i].blocked;
        const bool by_folder = rows[i].by_folder;
        SCOPED_TRACE(std::string(c.output) + (by_folder ? ", a folder" : ", a read-only file"));
        // When permissions do not bind, a read-only file would not block anything, so that half is
        // reported as omitted instead of failing.
        if (!by_folder && !permissions_bind(PATCHMAKER_E2E_NATIVE)) {
            note_omitted("an output blocked by a read-only file");
            continue;
        }
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        write_file(case_dir / "color.pal", "abc");
        // A run that cannot make one output never reaches the patch file after it.
        const bool has_old_patch = c.output != std::string(patch_name);
        if (has_old_patch) {
            write_file(case_dir / patch_name, "an old patch");
        }
        // The folder holds a file, so that removing it as an empty folder cannot succeed.
        const std::string blocker = by_folder ? std::string(c.output) + "/old" : c.output;
        write_file(case_dir / row_path(blocker), "old bytes");
        if (!by_folder) {
            fs::permissions(case_dir / c.output,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        run_options options;
        // An unprivileged run is needed because a privileged one could write past the read-only
        // bits and the step would not fail.
        options.unprivileged = true;
        const run_result result = run_patchmaker(case_dir, c.args, options);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, c.failure_status);
        EXPECT_EQ(result.output, c.failure_transcript);
        // In the patch row c.output equals patch_name, so the expected listing lists that name
        // once.
        EXPECT_EQ(list_dir(case_dir), has_old_patch ? sorted({"color.pal", c.output, patch_name})
                                                    : sorted({"color.pal", patch_name}));
        EXPECT_EQ(read_file(case_dir / row_path(blocker)), "old bytes");
        if (has_old_patch) {
            EXPECT_EQ(read_file(case_dir / patch_name), "an old patch");
        }
    }
}

#if PATCHMAKER_E2E_NATIVE

// Every output is tried with a link to an existing file and with a dangling link; both targets lie
// in `dir`, outside the case folder.
TEST_F(OwnFiles, SymbolicLinkAtAnOutputNameFailsThatStepAndStaysAsItWas) {
    const std::vector<output_case> cases = output_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const bool is_dangling : {false, true}) {
            const output_case& c = cases[i];
            SCOPED_TRACE(std::string(c.output) + (is_dangling ? ", dangling" : ""));
            const std::string name = std::to_string(i) + (is_dangling ? "-dangling" : "");
            const fs::path case_dir = dir / name;
            fs::create_directory(case_dir);
            write_file(case_dir / "color.pal", "abc");
            const fs::path target = dir / ("precious-" + name);
            if (!is_dangling) {
                // Only the live case creates the target, so the dangling case can show that the
                // run never created it.
                write_file(dir / row_path(target.filename().string()), "precious");
            }
            fs::create_symlink(target, case_dir / c.output);
            const run_result result = run_patchmaker(case_dir, c.args);
            EXPECT_FALSE(result.signaled);
            EXPECT_EQ(result.exit_status, c.failure_status);
            EXPECT_EQ(result.output, c.failure_transcript);
            // Only color.pal and the link remain: no temp or patch file is left after the failed
            // step.
            EXPECT_EQ(list_dir(case_dir), sorted({"color.pal", c.output}));
            ASSERT_TRUE(fs::is_symlink(case_dir / c.output));
            // The link itself must still point at the same target; replacing it with a file would
            // also be a failure.
            EXPECT_EQ(fs::read_symlink(case_dir / c.output), target);
            if (is_dangling) {
                EXPECT_FALSE(path_exists(dir / target.filename().string()));
            } else {
                EXPECT_EQ(read_file(dir / row_path(target.filename().string())), "precious");
            }
        }
    }
}

// color.pal, font0.aaf and the text folder lead outside `work` and must be skipped silently.
// FONT0.FON and data stay inside and are packed under their row names: FONT0.FON with "inside" (6
// bytes) and data\AI.TXT with "ai" (2 bytes).
TEST_F(OwnFiles, ListedPathsThatLeadOutsideTheFolderAreSkipped) {
    const fs::path outside = dir / "outside";
    const fs::path work = dir / "work";
    write_file(outside / "secret.txt", "secret");
    write_file(outside / row_path("text\\english\\QUOTES.TXT"), "secret");
    write_file(work / row_path("assets\\palette.bin"), "inside");
    write_file(work / row_path("assets\\AI.TXT"), "ai");
    fs::create_symlink("../outside/secret.txt", work / "color.pal"); // relative, outside
    fs::create_symlink(outside / "secret.txt", work / "font0.aaf");  // absolute, outside
    fs::create_symlink(outside / "text", work / "text");             // a folder outside
    fs::create_symlink("assets/palette.bin", work / "FONT0.FON");    // a file inside
    fs::create_symlink("assets", work / "data");                     // a folder inside
    const run_result result = run_patchmaker(work, {});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, success_transcript({{"data\\AI.TXT", 2}, {"FONT0.FON", 6}}));
    EXPECT_EQ(read_file(work / patch_name),
              stored_patch({{"data\\AI.TXT", "ai"}, {"FONT0.FON", "inside"}}));
}

#if PATCHMAKER_E2E_NATIVE
// Whether anything opened a file that `watch` (an inotify handle, IN_NONBLOCK) watches for
// IN_OPEN since it was last asked.
bool was_opened(int watch) {
    // A nonblocking read drains the pending events, so each call answers only for what happened
    // since the last one; EAGAIN means nothing happened.
    char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    EXPECT_TRUE(got > 0 || errno == EAGAIN) << std::strerror(errno);
    return got > 0;
}

// Three FIFOs are watched: two are link targets, and "probe" only tests how this kernel reports
// opens.
TEST_F(OwnFiles, LinksThatLeadOutsideAreJudgedBeforeTheirTargetOpens) {
    // Opening a FIFO for reading releases a writer blocked on it, so a link to one elsewhere must
    // be refused before anything opens what it leads to. inotify sees every open of the FIFOs.
    const fs::path outside = dir / "outside";
    const fs::path work = dir / "work";
    fs::create_directories(outside / "text" / "english");
    fs::create_directories(work);
    const fs::path fifos[] = {outside / "pipe", outside / "text" / "english" / "QUOTES.TXT",
                              outside / "probe"};
    // IN_NONBLOCK keeps was_opened from blocking when no open occurred.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const fs::path& fifo : fifos) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    }
    // Older kernels report a handle that only locates a file (O_PATH) as an open too.
    const int located = open(fifos[2].c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(located, 0);
    EXPECT_EQ(close(located), 0);
    if (was_opened(watch)) {
        EXPECT_EQ(close(watch), 0);
        GTEST_SKIP() << "this kernel reports O_PATH handles to inotify as opens";
    }
    fs::create_symlink(fifos[0], work / "color.pal");          // absolute
    fs::create_symlink("../outside/pipe", work / "font0.aaf"); // relative, climbing out
    fs::create_symlink(outside / "text", work / "text");       // a folder outside
    // The row FONT0.FON is found by another link, but this one also climbs out of the folder.
    fs::create_symlink("../outside/pipe", work / "FONT0.FON"); // found ignoring case
    const run_result check = run_patchmaker(work, {"--check"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_FALSE(was_opened(watch)) << "--check opened a FIFO outside the folder";
    const run_result run = run_patchmaker(work, {});
    EXPECT_EQ(run.exit_status, 0);
    // Every listed name leads outside, so the run finds nothing to pack.
    EXPECT_EQ(run.output, nothing_found_transcript());
    EXPECT_FALSE(was_opened(watch)) << "a run opened a FIFO outside the folder";
    EXPECT_EQ(close(watch), 0);
}
#endif

// Three 4 MiB files of random bytes, each from a different seed, keep the first run busy packing.
TEST_F(OwnFiles, SecondRunInTheSameFolderStopsAndTouchesNothing) {
    // The first run is stopped while it packs, so that the second surely meets it.
    const char* const rows[] = {"color.pal", "data\\AI.TXT", "font0.aaf"};
    std::vector<std::pair<std::string, uint64_t>> added;
    for (uint64_t i = 0; i < std::size(rows); ++i) {
        write_file(dir / row_path(rows[i]), random_bytes(uint64_t{4} << 20, 200 + i));
        added.emplace_back(rows[i], uint64_t{4} << 20);
    }
    run_result second;
    run_options first_options;
    first_options.signal_number = SIGSTOP;
    // The first run is stopped with SIGSTOP once its transcript reaches the line for color.pal, so
    // it holds both outputs open.
    first_options.signal_after = adding("color.pal");
    first_options.after_signal = [&](int pid) {
        int status = 0;
        // WUNTRACED waits until the child is really stopped, so the snapshot below is taken while
        // the first run cannot change anything.
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        const std::vector<std::string> names = list_dir(dir);
        // These sizes, and the listing above, show that the second run neither truncated nor wrote
        // to the first run's files.
        const uint64_t temp_size = fs::file_size(dir / temp_name);
        const uint64_t patch_size = fs::file_size(dir / patch_name);
        second = run_patchmaker(dir, {});
        EXPECT_EQ(list_dir(dir), names);
        EXPECT_EQ(fs::file_size(dir / temp_name), temp_size);
        EXPECT_EQ(fs::file_size(dir / patch_name), patch_size);
        // Resuming only after the second run finished lets the first complete normally and exit 0.
        EXPECT_EQ(kill(pid, SIGCONT), 0);
    };
    const run_result first = run_patchmaker(dir, {}, first_options);
    EXPECT_FALSE(second.signaled);
    // The second run gives up at its first step, creating the temp file, with status -1.
    EXPECT_EQ(second.exit_status, -1);
    EXPECT_EQ(second.output, banner() + "Creating temp file ... Error !!!");
    EXPECT_FALSE(first.signaled);
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_EQ(first.output, success_transcript(added));
    EXPECT_FALSE(path_exists(dir / temp_name));
    const std::vector<test_entry> entries = check_patch(read_file(dir / patch_name));
    EXPECT_EQ(entries.size(), std::size(rows));
}

// Both outputs are left writable in a folder the run may not change, so truncating them works and
// removing them fails.
TEST_F(OwnFiles, OutputsThatCannotBeRemovedFailTheRun) {
    if (!permissions_bind(PATCHMAKER_E2E_NATIVE)) {
        note_omitted("a read-only folder");
        return;
    }
    struct row {
        const char* name;
        bool has_listed_file;
        std::string transcript;
        std::string patch; // what patch000.dat holds afterwards
    };
    // With nothing found, both removals fail and the patch file is left emptied. With a patch
    // made, only the temp file removal fails, and the patch file holds the new patch written in
    // place.
    const row rows[] = {
        {"nothing found", false,
         nothing_found_transcript() + "\nCould not remove 00000000.tmp !!!" +
             "\nCould not remove patch000.dat !!!",
         ""},
        {"patch made", true,
         walk_start() + adding("color.pal") +
             "[3 >> 3] OK\n\nInserting info blocks ... OK\n"
             "Inserting sizes and positions ... OK\n" +
             "\nCould not remove 00000000.tmp !!!",
         color_patch},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        if (r.has_listed_file) {
            write_file(case_dir / "color.pal", "abc");
        }
        // Outputs anyone may write, in a folder the program may not change.
        for (const char* output : {temp_name, patch_name}) {
            write_file(case_dir / row_path(output), "old");
            fs::permissions(case_dir / output, fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::group_write |
                                                   fs::perms::others_read |
                                                   fs::perms::others_write);
        }
        run_options options;
        options.unprivileged = true;
        options.read_only_folder = true;
        const run_result result = run_patchmaker(case_dir, {}, options);
        // Permissions are restored right after the run, before any check, so the fixture can
        // always delete the folder.
        fs::permissions(case_dir, fs::perms::all); // so that the folder can be cleaned up
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exit_status, -1);
        EXPECT_EQ(result.output, r.transcript);
        // The temp file it could not remove is still there, matching the failure in the
        // transcript.
        EXPECT_TRUE(path_exists(case_dir / temp_name));
        EXPECT_EQ(read_file(case_dir / patch_name), r.patch);
    }
}

// With descriptors 0 to 2 closed, a newly opened file takes the lowest free number. Anything
// written to standard output would then land in the patch or list, and the exact byte comparisons
// below would catch it.
TEST_F(OwnFiles, ClosedStandardStreamsNeverReachAnOutput) {
    write_file(dir / "color.pal", "abc");
    run_options options;
    options.close_standard_streams = true;
    const run_result patch_run = run_patchmaker(dir, {}, options);
    EXPECT_EQ(patch_run.exit_status, 0);
    EXPECT_EQ(read_file(dir / patch_name), color_patch);
    EXPECT_FALSE(path_exists(dir / temp_name));
    const run_result listing_run = run_patchmaker(dir, {"-a"}, options);
    EXPECT_EQ(listing_run.exit_status, 0);
    expect_same(read_file(dir / file_list_name), expected_file_list(), "file lists");
}

#endif

} // namespace
