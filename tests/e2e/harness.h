#pragma once
// What the end-to-end suites know of patchmaker: its outputs' names, its transcripts, the
// built-in table, and how to run it through the shared program runner.
//
// The program and an optional launcher (a loader that runs a foreign build) come from CMake as
// PATCHMAKER_PROGRAM and PATCHMAKER_LAUNCHER, never from a search. PATCHMAKER_E2E_NATIVE is 1
// when the program runs directly on this host, so that POSIX signals, resource limits and
// user ids reach it unchanged. Each test runs in a TempFolderTest's folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

#ifndef PATCHMAKER_E2E_NATIVE
#define PATCHMAKER_E2E_NATIVE 1
#endif

constexpr const char* patch_name = "patch000.dat";
constexpr const char* temp_name = "00000000.tmp";
constexpr const char* file_list_name = "FileList.txt";

// EXPECT_EQ for texts and files that may be large: a long mismatch is reported by its first
// differing line and byte instead of both values whole.
void expect_same(const std::string& actual, const std::string& expected, const char* what);

// The rows of the built-in table, in table order.
const std::vector<std::string>& table_rows();

// The index of `row` in the table, spelled exactly; fails the test when it is not a row.
uint32_t row_index(const std::string& row);

// Whether the table holds `row` when letter case is ignored.
bool table_has_row_ignoring_case(const std::string& row);

// The message that refuses `row` of a list at `where` ("paths.txt:2", or the file of a listed
// folder): the row and the name rule's own verdict, which path_name_test pins word for word.
// Fails the test when the rule accepts the row.
std::string refused_row(const std::string& where, const std::string& row);

// Says on stderr that a case was left out because permission bits do not bind the program.
void note_omitted(const char* what);

// The cache folder that the runs of the current test use (XDG_CACHE_HOME, and LOCALAPPDATA
// under Wine), which holds the records of re-runs: one a test, removed with the process.
std::filesystem::path test_cache_folder();

// The command line that runs the program with `args`: the launcher first, when there is one.
std::vector<std::string> program_command(const std::vector<std::string>& args);

// What the program's environment gets on top of ours, "NAME=value" each: the launcher's
// settings and the current test's cache folder, as the program names it.
std::vector<std::string> program_environment();

// Whether the program runs under a launcher (the Windows build under Wine).
bool is_launched();

// Runs the program with `args` and `dir` as its working directory, and waits for its end. The
// launcher and the environment for it come from CMake; a POSIX status of 255 is read back as
// -1, the status main returned.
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
