#pragma once
// Temporary folders for tests: a fresh one per test, removed afterwards unless
// PATCHMAKER_KEEP_TEMP=1 is set, which keeps every test's folder for inspection and names it on
// standard error.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// A new, empty folder in the system's temporary directory, its name starting with
// "patchmaker-<label>-". Returns an empty path, and fails the test, when none can be made.
std::filesystem::path make_temp_folder(const std::string& label);

// Removes `folder` and everything in it, unless PATCHMAKER_KEEP_TEMP=1 asks to keep it.
void remove_temp_folder(const std::filesystem::path& folder);

// Gives each test a fresh temporary folder, `dir`, and removes it afterwards. A suite that
// needs more (a working directory, open files) overrides SetUp and TearDown and calls these.
class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path dir;
};

// As TempFolderTest, with `dir` as the process's working folder for the length of the test, for
// code that names files relative to it. The folder the test started in is the working folder
// again afterwards, so that the next test's relative names do not land in a removed folder.
class WorkingFolderTest : public TempFolderTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path previous; // the working folder before the test
};
