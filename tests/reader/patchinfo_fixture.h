#pragma once
// Runs the patchinfo binary in a fresh temp directory per test, for the end-to-end suites.
//
// The program comes from CMake as PATCHINFO_PATH. For the Windows build, PATCHINFO_LAUNCHER
// names the Wine loader, PATCHINFO_WINEPREFIX its prefix and PATCHINFO_WINDOWS is 1; paths in
// messages then use backslashes, and cases that need POSIX-only files or process limits are
// left out. Set PATCHINFO_KEEP_TEMP=1 to keep each test's temp directory for inspection.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef PATCHINFO_LAUNCHER
#define PATCHINFO_LAUNCHER ""
#define PATCHINFO_WINEPREFIX ""
#endif
#ifndef PATCHINFO_WINDOWS
#define PATCHINFO_WINDOWS 0
#endif

namespace fs = std::filesystem;

// True when the program under test is the Windows build.
constexpr bool on_windows = PATCHINFO_WINDOWS != 0;

struct run_result {
    int status;
    std::string out;
    std::string err;
};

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

inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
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

class Patchinfo : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "patchinfo_e2e_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        if (std::getenv("PATCHINFO_KEEP_TEMP") == nullptr) {
            std::error_code code;
            fs::remove_all(dir, code);
        } else {
            std::printf("kept %s\n", dir.c_str());
        }
    }

    // Runs `program` with `args` in the temp directory; `prefix` runs in the shell first, and
    // `launcher` is put before the program.
    run_result run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& prefix = "", const std::string& launcher = "") {
        std::string command = "cd " + quote(dir.string()) + " && " + prefix + " exec " + launcher +
                              " " + quote(program);
        for (const std::string& arg : args) {
            command += " " + quote(arg);
        }
        const fs::path out = dir / ".stdout";
        const fs::path err = dir / ".stderr";
        const std::string out_target = stdout_target.empty() ? out.string() : stdout_target;
        command += " >" + quote(out_target) + " 2>" + quote(err.string());
        const int raw = std::system(command.c_str());
        run_result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000,
                          stdout_target.empty() ? read_file(out) : "", read_file(err)};
        std::error_code code;
        fs::remove(out, code);
        fs::remove(err, code);
        if (on_windows) {
            // Standard error is in text mode on Windows; its line ends say nothing here.
            for (size_t at; (at = result.err.find("\r\n")) != std::string::npos;) {
                result.err.erase(at, 1);
            }
        }
        return result;
    }

    run_result patchinfo(const std::vector<std::string>& args, const std::string& prefix = "") {
        std::string launcher;
        if (on_windows) {
            launcher = "env WINEPREFIX=" + quote(PATCHINFO_WINEPREFIX) + " WINEDEBUG=-all " +
                       quote(PATCHINFO_LAUNCHER);
        }
        return run(PATCHINFO_PATH, args, prefix, launcher);
    }

    // Whether permission bits bind the program: not for root under Wine, which cannot drop
    // its privileges there.
    static bool permissions_bind() {
        return !on_windows || geteuid() != 0;
    }

    // Runs patchinfo so that permission bits bind it: as root, from a copy that anyone may run,
    // as the unprivileged user 65534; as anyone else, as that user.
    run_result patchinfo_unprivileged(const std::vector<std::string>& args) {
        if (on_windows || geteuid() != 0) {
            return patchinfo(args);
        }
        const fs::path copy = dir / "bin" / "patchinfo";
        if (!fs::exists(copy)) {
            fs::create_directories(copy.parent_path());
            fs::copy_file(PATCHINFO_PATH, copy);
        }
        const fs::perms others_enter = fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir, others_enter, fs::perm_options::add);
        fs::permissions(copy.parent_path(), others_enter, fs::perm_options::add);
        return run(copy.string(), args, "",
                   "setpriv --reuid=65534 --regid=65534 --clear-groups --");
    }

    fs::path dir;
    std::string stdout_target; // where standard output goes instead of a file that is read back
};
