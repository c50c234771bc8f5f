#pragma once
// Runs the patchinfo binary through the shared program runner, in a fresh temporary folder per
// test, for the end-to-end suites.
//
// The program comes from CMake as PATCHINFO_PATH. For the Windows build, PATCHINFO_LAUNCHER
// names the Wine loader, PATCHINFO_LAUNCHER_ENV its settings and PATCHINFO_WINDOWS is 1; paths
// in messages then use backslashes, and cases that need POSIX-only files or process limits are
// left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "patch_image.h"
#include "path_name.h"
#include "program_runner.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

#ifndef PATCHINFO_LAUNCHER
#define PATCHINFO_LAUNCHER ""
#define PATCHINFO_LAUNCHER_ENV
#endif
#ifndef PATCHINFO_WINDOWS
#define PATCHINFO_WINDOWS 0
#endif

namespace fs = std::filesystem;

// True when the program under test is the Windows build.
constexpr bool on_windows = PATCHINFO_WINDOWS != 0;

// A '/'-separated path as the program under test prints it.
inline std::string shown(const std::string& path) {
    std::string text = path;
    if (on_windows) {
        std::replace(text.begin(), text.end(), '/', '\\');
    }
    return text;
}

// What patchinfo says of an entry whose name breaks a name rule: the rule's own verdict, which
// path_name_test pins word for word. Fails the test when the rule accepts `name`.
inline std::string refused_name(const std::string& name) {
    const std::string problem = check_path_name(name);
    EXPECT_NE(problem, "") << "the name rule accepts \"" << name << "\"";
    return "name " + problem;
}

class Patchinfo : public TempFolderTest {
  protected:
    // Runs patchinfo with `args` in the test's folder; standard output goes to `stdout_target`
    // when that is set.
    run_result patchinfo(const std::vector<std::string>& args, run_options options = {}) {
        options.launcher = PATCHINFO_LAUNCHER;
        options.environment = {PATCHINFO_LAUNCHER_ENV};
        options.output_path = stdout_target;
        run_result result = run_program(dir, PATCHINFO_PATH, args, options);
        if (on_windows) {
            result.errors = without_crlf(result.errors); // in text mode on Windows
        }
        return result;
    }

    // Runs patchinfo so that permission bits bind it: as root, as the unprivileged user 65534;
    // as anyone else, as that user.
    run_result patchinfo_unprivileged(const std::vector<std::string>& args) {
        run_options options;
        options.unprivileged = true;
        return patchinfo(args, options);
    }

    std::string stdout_target; // where standard output goes instead of being captured
};
