#pragma once
// Runs the built patchmaker in a fresh temporary directory and reports what it did.
//
// The program and an optional launcher (a loader that runs a foreign build) come from CMake as
// PATCHMAKER_PROGRAM and PATCHMAKER_LAUNCHER, never from a search. PATCHMAKER_E2E_NATIVE is 1
// when the program runs directly on this host, so that POSIX signals, resource limits and
// user ids reach it unchanged. Set PATCHMAKER_KEEP_TEMP=1 to keep each test's directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifndef PATCHMAKER_E2E_NATIVE
#define PATCHMAKER_E2E_NATIVE 1
#endif

constexpr const char* patch_name = "patch000.dat";
constexpr const char* temp_name = "00000000.tmp";
constexpr const char* file_list_name = "FileList.txt";

struct run_options {
    // Run a native program as an unprivileged user (uid and gid 65534) when the tests run as
    // root, so that permission bits bind it; as any other user it runs as that user.
    bool unprivileged = false;
    // RLIMIT_FSIZE for the program in bytes; negative leaves the limit alone.
    int64_t file_size_limit = -1;
    // RLIMIT_AS for the program in bytes, so that large requests to the heap fail; negative
    // leaves the limit alone.
    int64_t address_space_limit = -1;
    // When not 0: send this signal once `signal_after` has appeared on standard output.
    int signal_number = 0;
    std::string signal_after;
    // Called with the program's process id right after that signal was sent, while the
    // program's output is not being read (a test can run a second program meanwhile).
    std::function<void(int)> after_signal;
    // Signals the program starts with ignored, as under nohup.
    std::vector<int> ignored_signals;
    // When not empty: close the reading end of the program's standard output once this text
    // has appeared on it, as `| head` does; its next write then meets a broken pipe.
    std::string close_output_after;
    // Variables set for the program on top of the test's own environment, "NAME=value" each.
    std::vector<std::string> environment;
    // Start the program with standard output and standard error closed.
    bool close_standard_streams = false;
    // With `unprivileged`: leave the working directory read-only for the program (the files in
    // it keep their own permissions) instead of opening it to everyone.
    bool read_only_folder = false;
};

struct run_result {
    std::string output;    // standard output, byte for byte
    std::string errors;    // standard error, kept apart (a loader may print noise there)
    int exit_status = 0;   // the status main returned, with POSIX 255 read back as -1
    bool signaled = false; // the process died of a signal
    int signal_number = 0; // which one, when signaled
};

// EXPECT_EQ for texts and files that may be large: a long mismatch is reported by its first
// differing line and byte instead of both values whole.
void expect_same(const std::string& actual, const std::string& expected, const char* what);

// The rows of the built-in table, in table order.
const std::vector<std::string>& table_rows();

// The index of `row` in the table, spelled exactly; fails the test when it is not a row.
uint32_t row_index(const std::string& row);

// Whether the table holds `row` when letter case is ignored.
bool table_has_row_ignoring_case(const std::string& row);

// True when the tests run as root, who reads and writes files whatever their permission bits.
bool running_as_root();

// Whether permission bits bind the program: always natively (root's runs drop to an
// unprivileged user), but not for root under a loader.
bool permissions_bind();

// Says on stderr that a case was left out because permission bits do not bind the program.
void note_omitted(const char* what);

// Puts something in the way of the output `name` in `dir`, so that creating it must fail: a
// directory of that name holding a file "old", or else a read-only file. Either holds
// `content`; returns the name of the file that holds it, relative to `dir`.
std::string block_output(const std::filesystem::path& dir, const std::string& name,
                         bool as_directory, const std::string& content);

// Writes `content` to the file a row names, below `dir`, with each backslash turned into '/'.
// Missing folders are created.
void put_file(const std::filesystem::path& dir, const std::string& row, const std::string& content);

// The whole content of `dir`/`name`; fails the test when it cannot be read.
std::string get_file(const std::filesystem::path& dir, const std::string& name);

bool exists(const std::filesystem::path& dir, const std::string& name);

// The names of everything directly in `dir`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// Runs the program with `args` and `dir` as its working directory, and waits for its end.
run_result run_patchmaker(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const run_options& options = {});

// "\nVardane Patch Maker v1.0\n" and the rest of the banner.
std::string banner();

// A patch run's transcript up to the first "Adding" line.
std::string walk_start();

// The start of an "Adding" line for `row`: the row right-aligned in 40 columns.
std::string adding(const std::string& row);

// The transcript of a successful patch run that added each {row, size} in this order, every
// file stored (both counts are its size).
std::string success_transcript(const std::vector<std::pair<std::string, uint64_t>>& added);

// The transcript of a patch run that found nothing.
std::string nothing_found_transcript();

// Deterministic pseudo-random bytes (they do not compress).
std::string random_bytes(uint64_t size, uint64_t seed);

// A fixture that gives each test a fresh temporary directory and removes it afterwards,
// unless PATCHMAKER_KEEP_TEMP=1.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir;
};
