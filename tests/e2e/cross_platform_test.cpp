// Runs the native binary and the Windows build (under Wine) in two fresh copies of the same
// folder and requires the same exit status, the same transcript and the same files afterwards
// (patch file, listing, inputs), byte for byte. The paths come from CMake: PATCHMAKER_NATIVE,
// PATCHMAKER_WINDOWS, PATCHMAKER_WINE (the loader) and PATCHMAKER_WINEPREFIX. Set
// PATCHMAKER_KEEP_TEMP=1 to keep the folders for inspection.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A few hundred fixed-seed random bytes: deflate cannot shrink them, so they are stored.
std::string random_bytes(size_t count) {
    std::mt19937 generator(20240611);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

fs::path make_folder(const std::string& label) {
    std::string pattern = (fs::temp_directory_path() / ("patchmaker-xp-" + label + "-XXXXXX"));
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temp folder";
        return {};
    }
    return pattern;
}

void place(const fs::path& folder, const std::vector<input_file>& inputs,
           const std::vector<std::string>& directories) {
    for (const input_file& input : inputs) {
        const fs::path path = folder / input.path;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << input.content;
    }
    for (const std::string& directory : directories) {
        fs::create_directories(folder / directory);
    }
}

// Runs argv[0] with `folder` as working directory, stdout into a file and stderr (Wine's
// diagnostics) discarded. Returns the exit status, or -1 when the program did not exit.
int run_in(const fs::path& folder, const std::vector<std::string>& argv, const fs::path& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (out_fd < 0 || null_fd < 0 || chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        (void)dup2(out_fd, 1);
        (void)dup2(null_fd, 2);
        (void)setenv("WINEPREFIX", PATCHMAKER_WINEPREFIX, 1);
        (void)setenv("WINEDEBUG", "-all", 1);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status)) {
        return -1;
    }
    return WEXITSTATUS(wait_status);
}

outcome run_copy(const std::string& label, const std::vector<input_file>& inputs,
                 const std::vector<std::string>& directories,
                 const std::vector<std::string>& argv) {
    outcome result;
    const fs::path folder = make_folder(label);
    if (folder.empty()) {
        return result;
    }
    place(folder, inputs, directories);
    const fs::path out = folder.string() + ".out";
    result.status = run_in(folder, argv, out);
    result.transcript = read_all(out);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        result.files[name] = entry.is_regular_file() ? read_all(entry.path()) : "<directory>";
    }
    const char* keep = std::getenv("PATCHMAKER_KEEP_TEMP");
    if (keep == nullptr || std::string(keep) != "1") {
        fs::remove_all(folder);
        fs::remove(out);
    }
    return result;
}

struct scenario {
    const char* name;
    std::vector<input_file> inputs;
    std::vector<std::string> directories; // made after the files: they block an output
    std::vector<std::string> args;
    int status;        // as the shell sees it; -1 arrives as 255
    const char* shows; // in the transcript, so that two equal failures cannot pass
};

TEST(CrossPlatform, TranscriptAndOutputsMatchTheNativeBuild) {
    const std::string compressible(6000, 'R');
    const std::vector<input_file> mixed = {
        {"color.pal", compressible},         // deflates well
        {"Data/ai.txt", random_bytes(300)},  // stored; on disk in other letter case
        {"scripts/network scripts.lnk", ""}, // empty, a blank in the name
        {"FONT0.AAF", "x"},                  // one byte, upper case on disk
        {"text/english/QUOTES.TXT", compressible + random_bytes(200)},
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
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> native_argv = {PATCHMAKER_NATIVE};
        std::vector<std::string> wine_argv = {PATCHMAKER_WINE, PATCHMAKER_WINDOWS};
        native_argv.insert(native_argv.end(), s.args.begin(), s.args.end());
        wine_argv.insert(wine_argv.end(), s.args.begin(), s.args.end());

        const outcome native = run_copy("native", s.inputs, s.directories, native_argv);
        const outcome windows = run_copy("windows", s.inputs, s.directories, wine_argv);

        EXPECT_EQ(native.status, s.status);
        EXPECT_EQ(windows.status, s.status);
        EXPECT_NE(native.transcript.find(s.shows), std::string::npos) << native.transcript;
        EXPECT_EQ(windows.transcript, native.transcript);
        EXPECT_EQ(windows.files, native.files);
    }
}

} // namespace
