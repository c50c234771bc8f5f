#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "master_paths.h"
#include "path_name.h"

namespace {

#ifndef PATCHMAKER_PROGRAM
#error "PATCHMAKER_PROGRAM must name the program under test"
#endif
#ifndef PATCHMAKER_LAUNCHER
#define PATCHMAKER_LAUNCHER ""
#endif

constexpr const char* program_path = PATCHMAKER_PROGRAM;
constexpr const char* launcher_path = PATCHMAKER_LAUNCHER;

// Variables the program's environment gets on top of ours, "NAME=value" each (a loader's
// settings, for instance).
const std::vector<std::string> child_environment = {
#ifdef PATCHMAKER_CHILD_ENV
    PATCHMAKER_CHILD_ENV
#endif
};

// The folder that holds every test's cache folder, made once for the process and removed when
// it ends, so that no run of a test reads or leaves a record in the user's own cache.
const std::filesystem::path& caches_root() {
    static const std::filesystem::path root = make_temp_folder("caches");
    // Registered once the path exists, so that it is still alive when the handler runs.
    static const bool is_removed_at_exit =
        std::atexit([] { remove_temp_folder(caches_root()); }) == 0;
    (void)is_removed_at_exit;
    return root;
}

} // namespace

std::filesystem::path test_cache_folder() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        test == nullptr ? "none" : std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '.'); // parameterised tests' names
    return caches_root() / name;
}

void expect_same(const std::string& actual, const std::string& expected, const char* what) {
    if (actual == expected) {
        return;
    }
    constexpr size_t readable_size = 4096;
    if (actual.size() <= readable_size && expected.size() <= readable_size) {
        EXPECT_EQ(actual, expected) << what;
        return;
    }
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<size_t>(a - actual.begin());
    const size_t line_start = actual.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    const auto line_number =
        std::count(actual.begin(), actual.begin() + static_cast<long>(from), '\n') + 1;
    ADD_FAILURE() << what << " differ at byte " << at << " (line " << line_number
                  << "): " << actual.size() << " bytes, expected " << expected.size()
                  << "\n  actual:   " << ::testing::PrintToString(actual.substr(from, 120))
                  << "\n  expected: " << ::testing::PrintToString(expected.substr(from, 120));
}

const std::vector<std::string>& table_rows() {
    static const std::vector<std::string> rows(master_paths, master_paths + master_path_count);
    return rows;
}

uint32_t row_index(const std::string& row) {
    const auto& rows = table_rows();
    const auto found = std::find(rows.begin(), rows.end(), row);
    EXPECT_NE(found, rows.end()) << "\"" << row << "\" is not a row of the table";
    return static_cast<uint32_t>(found - rows.begin());
}

bool table_has_row_ignoring_case(const std::string& row) {
    const std::string key = lower_ascii(row);
    return std::any_of(table_rows().begin(), table_rows().end(),
                       [&](const std::string& r) { return lower_ascii(r) == key; });
}

std::string refused_row(const std::string& where, const std::string& row) {
    const std::string problem = check_list_name(row);
    EXPECT_NE(problem, "") << "the name rule accepts \"" << row << "\"";
    return where + ": \"" + row + "\" " + problem;
}

void note_omitted(const char* what) {
    std::cerr << "note: " << what << " not checked: the program runs as root under a loader\n";
}

std::vector<std::string> program_command(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    if (is_launched()) {
        words.emplace_back(launcher_path);
    }
    words.emplace_back(program_path);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::vector<std::string> program_environment() {
    // Each test's runs share a cache of their own: PATCHMAKER_CACHE_DIR names it on every host
    // (Wine sets LOCALAPPDATA itself); Z: is the root of the host's file system under Wine.
    const std::string cache = (test_cache_folder() / "patchmaker").string();
    std::string windows_cache = "Z:" + cache;
    std::replace(windows_cache.begin(), windows_cache.end(), '/', '\\');
    std::vector<std::string> environment = {"PATCHMAKER_CACHE_DIR=" +
                                            (is_launched() ? windows_cache : cache)};
    environment.insert(environment.end(), child_environment.begin(), child_environment.end());
    return environment;
}

bool is_launched() {
    return launcher_path[0] != '\0';
}

run_result run_patchmaker(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const run_options& options) {
    run_options with_launcher = options;
    with_launcher.launcher = launcher_path;
    const std::vector<std::string> environment = program_environment();
    with_launcher.environment.insert(with_launcher.environment.begin(), environment.begin(),
                                     environment.end());
    run_result result = run_program(dir, program_path, args, with_launcher);
    if (!result.signaled && result.exit_status == 255) {
        result.exit_status = -1;
    }
    if (launcher_path[0] != '\0') {
        // The Windows build runs under a launcher (Wine), and its standard error is in text
        // mode, as patchinfo's is.
        result.errors = without_crlf(result.errors);
    }
    if (!result.errors.empty()) {
        // Sanitizer reports land here; a loader's noise too.
        std::cerr << "[program stderr]\n" << result.errors << "[end of program stderr]\n";
    }
    return result;
}

std::string banner() {
    return "\nVardane Patch Maker v1.0\nFree patch builder by the patchmaker developers\n\n";
}

std::string adding(const std::string& row) {
    char line[300]; // the longest row a list may hold, and the line around it
    std::snprintf(line, sizeof line, "Adding \"%40s\" ", row.c_str());
    return line;
}

std::string walk_start() {
    return banner() + "Creating temp file ... OK\n"
                      "Creating patch file ... OK\n\n"
                      "Working, please wait !!!\n\n";
}

std::string success_transcript(const std::vector<std::pair<std::string, uint64_t>>& added) {
    std::string text = walk_start();
    for (const auto& [row, size] : added) {
        text += adding(row) + "[" + std::to_string(size) + " >> " + std::to_string(size) + "] OK\n";
    }
    text += "\nInserting info blocks ... OK\n"
            "Inserting sizes and positions ... OK\n"
            "\nSuccesfully added " +
            std::to_string(added.size()) + " files\n\nAll Done\n";
    return text;
}

std::string nothing_found_transcript() {
    return walk_start() + "\nNo files found - No need to make patch !!!";
}
