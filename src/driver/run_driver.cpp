#include "run_driver.h"

#include <cstring>

#include "master_paths.h"
#include "patch_writer.h"
#include "platform.h"
#include "run_state.h"

namespace {

constexpr const char* temp_name = "00000000.tmp";
constexpr const char* patch_name = "patch000.dat";

constexpr const char* usage_text =
    "Usage: patchmaker [-a | -A | --help | --version]\n"
    "\n"
    "Run it in a folder that holds changed data files, each at the game's own relative\n"
    "path. Every listed path found there is packed into patch000.dat, one zlib stream a\n"
    "file (stored when that is not smaller), followed by the patch file's directory, which\n"
    "is staged in 00000000.tmp. Files the built-in list does not name are left alone.\n"
    "\n"
    "  -a, -A      write the built-in list of paths to FileList.txt instead\n"
    "  --help, /?  show this text and touch no file\n"
    "  --version   show the version and touch no file\n"
    "\n"
    "Files: patch000.dat is written and kept; 00000000.tmp is written and removed. When\n"
    "no listed file is found, or a step fails, both are removed. With -a, FileList.txt is\n"
    "written. An existing file of those names is replaced; a symbolic link there is refused.\n"
    "\n"
    "Exit status: 0 when the patch file was made, when no listed file was found, and\n"
    "always with -a; -1 (255 in a POSIX shell) when the run failed.\n";

// Names an output that had to be removed and stays behind.
void report_left(const char* name) {
    print("\nCould not remove %s !!!", name);
}

// Removes the temp file, and the patch file unless it is kept, and closes both. Returns 0, or
// -1 when a file that had to go stays behind; the transcript then names it.
int close_outputs(bool keep_patch) {
    int status = 0;
    if (remove_output(run.temp_fd, temp_name) != 0) {
        report_left(temp_name);
        status = -1;
    }
    run.temp_fd = -1;
    if (keep_patch) {
        release_outputs(); // the patch file is final before its handle lets other runs in
        (void)close_fd(run.patch_fd); // every byte was written and checked before
    } else if (remove_output(run.patch_fd, patch_name) != 0) {
        report_left(patch_name);
        status = -1;
    }
    run.patch_fd = -1;
    release_outputs();
    return status;
}

// Probes every row in table order and packs each file that opens. Returns 0 when the walk
// ended, -1 at the first file that failed to pack (no later row is probed).
int walk_table() {
    run.entry_count = 0;
    for (uint32_t i = 0; i < master_path_count; ++i) {
        const char* row = master_paths[i];
        run.name_length = static_cast<uint32_t>(std::strlen(row));
        run.source_fd = open_row(row);
        if (run.source_fd == -1) {
            continue; // absent, a directory or unreadable: not part of this patch
        }
        print("Adding \"%40s\" ", row);
        if (add_file(row) != 0) { // add_file has closed the source
            print("Error\n");
            return -1;
        }
        print("OK\n");
        ++run.entry_count;
    }
    return 0;
}

// Everything after both outputs exist: the walk and one of its three ends.
int fill_outputs() {
    print("OK\n\n");
    print("Working, please wait !!!\n\n");
    const int walked = walk_table();
    forget_listings();
    if (walked != 0) {
        (void)close_outputs(false); // the run fails either way; a file left is named
        return -1;
    }
    if (run.entry_count == 0) {
        print("\nNo files found - No need to make patch !!!");
        return close_outputs(false);
    }
    if (finish_patch() != 0) {
        print("Error\n");
        (void)close_outputs(false);
        return -1;
    }
    if (close_outputs(true) != 0) {
        return -1;
    }
    print("\nSuccesfully added %ld files\n", static_cast<long>(run.entry_count));
    print("\nAll Done\n");
    return 0;
}

} // namespace

void print_banner() {
    print("\nVardane Patch Maker v1.0\n");
    print("Free patch builder by the patchmaker developers\n\n");
}

bool answer_request(int argc, const char* const* argv) {
    if (argc < 2) {
        return false;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "/?") == 0) {
        print("%s", usage_text);
        return true;
    }
    if (std::strcmp(first, "--version") == 0) {
        print("patchmaker %s\n", PATCHMAKER_VERSION);
        return true;
    }
    return false;
}

int run_patch() {
    print("Creating temp file ... ");
    run.temp_fd = create_output(temp_name);
    if (run.temp_fd == -1) {
        print("Error !!!");
        return -1;
    }
    guard_output(0, temp_name, run.temp_fd);
    print("OK\n");
    print("Creating patch file ... ");
    run.patch_fd = create_output(patch_name);
    if (run.patch_fd == -1) {
        print("Error !!!");
        if (remove_output(run.temp_fd, temp_name) != 0) {
            report_left(temp_name);
        }
        run.temp_fd = -1;
        release_outputs();
        return -1;
    }
    guard_output(1, patch_name, run.patch_fd);
    return fill_outputs();
}
