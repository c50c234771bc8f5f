#include "run_driver.h"

#include <cstdlib>
#include <cstring>

#include "master_paths.h"
#include "patch_writer.h"
#include "platform.h"
#include "run_state.h"
#include "work_queue.h"

namespace {

constexpr const char* temp_name = "00000000.tmp";
constexpr const char* patch_name = "patch000.dat";
constexpr long max_threads = 256; // more than any desktop has cores; bounds a typo's cost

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
    "Environment: PATCHMAKER_THREADS=N packs on N threads; by default on every processor\n"
    "the process may use. The patch file is the same either way.\n"
    "\n"
    "Exit status: 0 when the patch file was made, when no listed file was found, and\n"
    "always with -a; -1 (255 in a POSIX shell) when the run failed.\n";

// Names an output that had to be removed and stays behind.
void report_left(const output_file* output) {
    print("\nCould not remove %s !!!", output->name);
}

// Removes the temp file, and the patch file unless it is kept, and closes both. Returns 0, or
// -1 when a file that had to go stays behind; the transcript then names it.
int close_outputs(run_state* run, bool keep_patch) {
    int status = 0;
    if (remove_output(&run->temp) != 0) {
        report_left(&run->temp);
        status = -1;
    }
    if (keep_patch) {
        release_outputs(); // the patch file is final before its handle lets other runs in
        (void)close_output(&run->patch); // every byte was written and checked before
    } else if (remove_output(&run->patch) != 0) {
        report_left(&run->patch);
        status = -1;
    }
    release_outputs();
    return status;
}

// Ends a file's transcript line after its entry was appended, or was not.
int report_appended(int status) {
    print(status == 0 ? "OK\n" : "Error\n");
    return status;
}

// Probes every row in table order and packs each file that opens, one at a time. Returns 0
// when the walk ended, -1 at the first file that failed to pack (no later row is probed).
int walk_table(run_state* run) {
    deflater d = new_deflater();
    int status = 0;
    for (uint32_t i = 0; i < master_path_count && status == 0; ++i) {
        const char* row = master_paths[i];
        const int fd = open_row(row);
        if (fd == -1) {
            continue; // absent, a directory or unreadable: not part of this patch
        }
        print("Adding \"%40s\" ", row);
        status = report_appended(add_file(run, row, fd, &d)); // add_file closes the source
    }
    end_deflater(&d);
    return status;
}

// The walk on several threads: rows are probed ahead while workers pack the files found, and
// each entry is appended, with its whole transcript line, when its turn in table order comes.
// Returns as walk_table(); no byte or line of a file after a failing one is written.
int walk_table_in_parallel(run_state* run, work_queue* queue) {
    uint32_t next_row = 0;
    int status = 0;
    while (status == 0) {
        while (next_row < master_path_count && has_room(queue)) {
            const char* row = master_paths[next_row++];
            const int fd = open_row(row);
            if (fd != -1) {
                offer(queue, new_entry(row, fd));
            }
        }
        const file_entry* entry = next_packed(queue);
        if (entry == nullptr) {
            if (next_row == master_path_count) {
                break;
            }
            continue;
        }
        print("Adding \"%40s\" ", entry->row);
        status = report_appended(append_entry(run, entry));
        retire(queue);
    }
    stop_queue(queue);
    return status;
}

// Everything after both outputs exist: the walk and one of its three ends.
int fill_outputs(run_state* run) {
    print("OK\n\n");
    print("Working, please wait !!!\n\n");
    const int threads = threads_to_use(std::getenv("PATCHMAKER_THREADS"), count_processors());
    work_queue* queue = threads > 1 ? start_queue(threads) : nullptr;
    const int walked = queue != nullptr ? walk_table_in_parallel(run, queue) : walk_table(run);
    forget_listings();
    if (walked != 0) {
        (void)close_outputs(run, false); // the run fails either way; a file left is named
        return -1;
    }
    if (run->entry_count == 0) {
        print("\nNo files found - No need to make patch !!!");
        return close_outputs(run, false);
    }
    if (finish_patch(run) != 0) {
        print("Error\n");
        (void)close_outputs(run, false);
        return -1;
    }
    if (close_outputs(run, true) != 0) {
        return -1;
    }
    print("\nSuccesfully added %ld files\n", static_cast<long>(run->entry_count));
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

int threads_to_use(const char* setting, int processors) {
    bool is_number = setting != nullptr && *setting != '\0';
    for (const char* c = setting; is_number && *c != '\0'; ++c) {
        is_number = *c >= '0' && *c <= '9';
    }
    // Digits alone: no sign, blank or fraction. Too many of them saturate at LONG_MAX.
    const long count = is_number ? std::strtol(setting, nullptr, 10) : 0;
    if (count > 0) {
        return static_cast<int>(count < max_threads ? count : max_threads);
    }
    return processors;
}

int run_patch() {
    run_state run = {{temp_name, -1}, {patch_name, -1}, 0};
    print("Creating temp file ... ");
    if (create_output(&run.temp) != 0) {
        print("Error !!!");
        return -1;
    }
    guard_output(&run.temp);
    print("OK\n");
    print("Creating patch file ... ");
    if (create_output(&run.patch) != 0) {
        print("Error !!!");
        if (remove_output(&run.temp) != 0) {
            report_left(&run.temp);
        }
        release_outputs();
        return -1;
    }
    guard_output(&run.patch);
    return fill_outputs(&run);
}
