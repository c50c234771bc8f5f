// Runs the native binary and the Windows build (under Wine) in two fresh copies of the same
// folder and requires the same exit status, the same transcript and the same files afterwards
// (patch file, listing, inputs), byte for byte. The paths come from CMake: PATCHMAKER_NATIVE,
// PATCHMAKER_WINDOWS, PATCHMAKER_WINE (the loader) and PATCHMAKER_WINE_ENV (its settings).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_runner.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// A file to place: its on-disk path ('/'-separated, any letter case) and its bytes.
struct input_file {
    std::string path;
    std::string content;
};

// The outcome of one run: exit status as the shell sees it, stdout, and every file left in the
// folder by path.
struct outcome {
    int status = -1;
    std::string transcript;
    std::map<std::string, std::string> files;
};

void place(const fs::path& folder, const std::vector<input_file>& inputs,
           const std::vector<std::string>& directories) {
    for (const input_file& input : inputs) {
        write_file(folder / input.path, input.content);
    }
    for (const std::string& directory : directories) {
        fs::create_directories(folder / directory);
    }
}

// Places the inputs in a new folder `folder`, runs `program` there and gathers what it left.
outcome run_copy(const fs::path& folder, const std::vector<input_file>& inputs,
                 const std::vector<std::string>& directories, const std::string& program,
                 const std::vector<std::string>& args, const run_options& options) {
    outcome result;
    fs::create_directory(folder);
    place(folder, inputs, directories);
    const run_result run = run_program(folder, program, args, options);
    result.status = run.exit_status;
    result.transcript = run.output;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        result.files[name] = entry.is_regular_file() ? read_file(entry.path()) : "<directory>";
    }
    return result;
}

class CrossPlatform : public TempFolderTest {};

struct scenario {
    const char* name;
    std::vector<input_file> inputs;
    std::vector<std::string> directories; // made after the files: they block an output
    std::vector<std::string> args;
    int status;        // as the shell sees it; -1 arrives as 255
    const char* shows; // in the transcript, so that two equal failures cannot pass
};

TEST_F(CrossPlatform, TranscriptAndOutputsMatchTheNativeBuild) {
    const std::string compressible(6000, 'R');
    const std::vector<input_file> mixed = {
        {"color.pal", compressible},           // deflates well
        {"Data/ai.txt", random_bytes(300, 1)}, // stored; on disk in other letter case
        {"scripts/network scripts.lnk", ""},   // empty, a blank in the name
        {"FONT0.AAF", "x"},                    // one byte, upper case on disk
        {"text/english/QUOTES.TXT", compressible + random_bytes(200, 2)},
        {"not/in/the/table.txt", "ignored"},
    };
    const scenario scenarios[] = {
        {"mixed folder", mixed, {}, {}, 0, "\nSuccesfully added 5 files\n"},
        {"patch file blocked by a directory",
         {{"color.pal", "abc"}},
         {"patch000.dat"},
         {},
         255,
         "Creating patch file ... Error !!!"},
        {"temp file blocked by a directory",
         {{"color.pal", "abc"}},
         {"00000000.tmp"},
         {},
         255,
         "Creating temp file ... Error !!!"},
        {"nothing to pack", {{"not/in/the/table.txt", "x"}}, {}, {}, 0, "No files found"},
        {"listing mode", {}, {}, {"-a"}, 0, "Creating file FileList.txt ... OK\n"},
    };
    run_options under_wine;
    under_wine.launcher = PATCHMAKER_WINE;
    under_wine.environment = {PATCHMAKER_WINE_ENV};
    for (size_t i = 0; i < std::size(scenarios); ++i) {
        const scenario& s = scenarios[i];
        SCOPED_TRACE(s.name);
        const fs::path case_dir = dir / std::to_string(i);
        fs::create_directory(case_dir);
        const outcome native =
            run_copy(case_dir / "native", s.inputs, s.directories, PATCHMAKER_NATIVE, s.args, {});
        const outcome windows = run_copy(case_dir / "windows", s.inputs, s.directories,
                                         PATCHMAKER_WINDOWS, s.args, under_wine);

        EXPECT_EQ(native.status, s.status);
        EXPECT_EQ(windows.status, s.status);
        EXPECT_NE(native.transcript.find(s.shows), std::string::npos) << native.transcript;
        EXPECT_EQ(windows.transcript, native.transcript);
        EXPECT_EQ(windows.files, native.files);
    }
}

} // namespace
