#include "run_driver.h"

#include <cstring>

#include "master_paths.h"
#include "patch_writer.h"
#include "platform.h"
#include "run_state.h"

namespace {

constexpr const char* temp_name = "00000000.tmp";
constexpr const char* patch_name = "patch000.dat";

// Closes both outputs and keeps the patch file or removes it. Results are ignored on purpose:
// an output that cannot be closed or removed stays behind, and nothing more can be done.
void close_outputs(bool keep_patch) {
    (void)close_fd(run.patch_fd);
    (void)close_fd(run.temp_fd);
    run.patch_fd = -1;
    run.temp_fd = -1;
    (void)remove_file(temp_name);
    if (!keep_patch) {
        (void)remove_file(patch_name);
    }
    release_outputs();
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
        close_outputs(false);
        return -1;
    }
    if (run.entry_count == 0) {
        print("\nNo files found - No need to make patch !!!");
        close_outputs(false);
        return 0;
    }
    if (finish_patch() != 0) {
        print("Error\n");
        close_outputs(false);
        return -1;
    }
    close_outputs(true);
    print("\nSuccesfully added %ld files\n", static_cast<long>(run.entry_count));
    print("\nAll Done\n");
    return 0;
}

} // namespace

void print_banner() {
    print("\nVardane Patch Maker v1.0\n");
    print("Free patch builder by the patchmaker developers\n\n");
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
        (void)close_fd(run.temp_fd);
        run.temp_fd = -1;
        (void)remove_file(temp_name);
        release_outputs();
        return -1;
    }
    guard_output(1, patch_name, run.patch_fd);
    return fill_outputs();
}
