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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "patch_image.h"
#include "program_runner.h"
#include "temp_folder.h"
#include "test_data.h"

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

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A table row as a relative host path.
inline fs::path host_path(const std::string& row) {
    std::string path = row;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A '/'-separated path as the program under test prints it.
inline std::string shown(const std::string& path) {
    std::string text = path;
    if (on_windows) {
        std::replace(text.begin(), text.end(), '/', '\\');
    }
    return text;
}

// Everything below `root`, as sorted '/'-separated relative paths.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(item.path(), root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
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
            // Standard error is in text mode on Windows; its line ends say nothing here.
            for (size_t at; (at = result.errors.find("\r\n")) != std::string::npos;) {
                result.errors.erase(at, 1);
            }
        }
        return result;
    }

    // Whether permission bits bind the program: not for root under Wine, which cannot drop
    // its privileges there.
    static bool permissions_bind() {
        return !on_windows || !running_as_root();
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
