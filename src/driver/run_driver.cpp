#include "run_driver.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "file_list.h"
#include "folder_check.h"
#include "patch_writer.h"
#include "path_list.h"
#include "path_name.h"
#include "platform.h"
#include "run_state.h"
#include "work_queue.h"

namespace {

constexpr const char* temp_name = "00000000.tmp";
constexpr const char* patch_name = "patch000.dat";
constexpr long max_threads = 256; // more than any desktop has cores; bounds a typo's cost

constexpr const char* usage_text =
    "Usage: patchmaker [-a | -A | --help | /? | --version]\n"
    "       patchmaker --paths FILE [-a | -A | --check]\n"
    "       patchmaker --check [--paths FILE]\n"
    "\n"
    "Run it in a folder that holds changed data files, each at the game's own relative\n"
    "path. Every listed path found there is packed into patch000.dat, one zlib stream a\n"
    "file (stored when that is not smaller), followed by the patch file's directory, which\n"
    "is staged in 00000000.tmp. Files the list does not name are left out.\n"
    "\n"
    "The built-in list is a made-up example with the shape of the game's inventory; only\n"
    "a few of its paths are real. To pack a real mod, give a list of your own copy's paths.\n"
    "\n"
    "  -a, -A        write the list of paths to FileList.txt instead\n"
    "  --paths FILE  look for the paths listed in FILE instead of the built-in ones: one\n"
    "                relative path a line, backslashes between folders, as -a writes\n"
    "  --check       change nothing; show what a run would pack and every file in this\n"
    "                folder that it would leave out, with the listed path it was likely\n"
    "                meant for\n"
    "  --help, /?    show this text and touch no file\n"
    "  --version     show the version and touch no file\n"
    "\n"
    "Only a first argument of exactly --paths or --check reads the arguments after it.\n"
    "Otherwise every argument after the first is ignored, and any first argument but\n"
    "-a, -A, --help, /? and --version makes a patch, as no argument does.\n"
    "\n"
    "Files: patch000.dat is written and kept; 00000000.tmp is written and removed. When\n"
    "no listed file is found, or a step fails, both are removed. With -a, FileList.txt is\n"
    "written. An existing file of those names is replaced; a symbolic link there is refused.\n"
    "When a run finds no file, patchmaker --check tells why.\n"
    "\n"
    "Environment: PATCHMAKER_THREADS=N packs on N threads; by default on every processor\n"
    "the process may use. The patch file is the same either way.\n"
    "\n"
    "Exit status: 0 when the patch file was made or no listed file was found, and with\n"
    "-a once the list is read; -1 (255 in a POSIX shell) when the run failed or the\n"
    "arguments or the list were refused. With --check: 0 when no file would be left out,\n"
    "1 when some would, -1 when the arguments or the list were refused.\n";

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
        return status;
    }
    if (remove_output(&run->patch) != 0) {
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
int walk_table(run_state* run, const path_list* list) {
    deflater d = new_deflater();
    int status = 0;
    for (uint32_t i = 0; i < list->row_count && status == 0; ++i) {
        const char* row = list->rows[i];
        const int fd = open_row(row);
        if (fd < 0) {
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
int walk_table_in_parallel(run_state* run, work_queue* queue, const path_list* list) {
    uint32_t next_row = 0;
    int status = 0;
    while (status == 0) {
        while (next_row < list->row_count && has_room(queue)) {
            const char* row = list->rows[next_row++];
            const int fd = open_row(row);
            if (fd >= 0) {
                offer(queue, new_entry(row, fd));
            }
        }
        const file_entry* entry = next_packed(queue);
        if (entry == nullptr) {
            if (next_row == list->row_count) {
                break;
            }
            // Nothing is in flight, so the queue has room for the next rows: without it this
            // loop would spin for ever.
            assert(has_room(queue));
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
int fill_outputs(run_state* run, const path_list* list) {
    print("Working, please wait !!!\n\n");
    const int threads = threads_to_use(std::getenv("PATCHMAKER_THREADS"), count_processors());
    work_queue* queue = threads > 1 ? start_queue(threads) : nullptr;
    const int walked =
        queue != nullptr ? walk_table_in_parallel(run, queue, list) : walk_table(run, list);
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

// Reads the arguments of a command line whose first argument is --paths or --check: each of
// --paths FILE, --check and -a (or -A) at most once, --check not with -a. Returns 0, or -1
// after saying what is wrong.
int read_options(int argc, const char* const* argv, command* request) {
    bool is_check = false;
    bool is_listing = false;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        bool* seen = std::strcmp(option, "--check") == 0 ? &is_check
                     : std::strcmp(option, "-a") == 0 || std::strcmp(option, "-A") == 0
                         ? &is_listing
                         : nullptr;
        if (std::strcmp(option, "--paths") == 0) {
            if (request->list_file != nullptr || i + 1 == argc) {
                request->problem = request->list_file != nullptr
                                       ? "--paths is given twice"
                                       : "--paths needs the name of a list file";
                return -1;
            }
            request->list_file = argv[++i];
        } else if (seen == nullptr) {
            request->problem =
                "Unknown argument \"" + printable_name(option) + "\"; patchmaker --help lists them";
            return -1;
        } else if (*seen) {
            request->problem = printable_name(option) + " is given twice";
            return -1;
        } else {
            *seen = true;
        }
    }
    if (is_check && is_listing) {
        request->problem = "--check and -a cannot be used together";
        return -1;
    }
    request->mode = is_check ? mode_check : is_listing ? mode_listing : mode_patch;
    return 0;
}

// Runs the mode asked for on a list of paths. Returns the mode's exit status.
int run_mode(const command* request, const path_list* list) {
    if (request->mode == mode_check) {
        const char* own_files[] = {temp_name, patch_name, file_list_name};
        return check_folder(list, request->list_file, own_files, std::size(own_files));
    }
    if (request->mode == mode_listing) {
        if (write_file_list(list) == 0) {
            print("\nAll Done\n");
            return 0;
        }
        // Listing mode of the seed command lines ends with 0 whatever happened, its messages
        // saying what; a script using the newer forms is told of the failure.
        return request->is_newer_form ? status_failed : 0;
    }
    const int status = run_patch(list);
    return status != 0 && request->is_newer_form ? status_failed : status;
}

} // namespace

void print_banner() {
    print("\nVardane Patch Maker v1.0\n");
    print("Free patch builder by the patchmaker developers\n\n");
}

int read_command(int argc, const char* const* argv, command* request) {
    *request = {mode_patch, nullptr, false, ""};
    const char* first = argc >= 2 ? argv[1] : "";
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "/?") == 0) {
        request->mode = mode_help;
    } else if (std::strcmp(first, "--version") == 0) {
        request->mode = mode_version;
    } else if (claims_run(argc, argv)) {
        request->mode = mode_listing;
    } else if (std::strcmp(first, "--paths") == 0 || std::strcmp(first, "--check") == 0) {
        request->is_newer_form = true;
        return read_options(argc, argv, request);
    }
    return 0; // any other first argument makes a patch, and the rest are not looked at
}

int run_command(const command* request) {
    if (request->mode == mode_help) {
        print("%s", usage_text);
        return 0;
    }
    if (request->mode == mode_version) {
        // The first line is NAME VERSION, which scripts read; the rest is what GNU tools say.
        print("patchmaker %s\n%s\nLicense: %s\n"
              "This is free software: you are free to change and redistribute it.\n"
              "There is NO WARRANTY, to the extent permitted by law.\n",
              PATCHMAKER_VERSION, PATCHMAKER_COPYRIGHT, PATCHMAKER_LICENSE);
        return 0;
    }
    path_list list = built_in_paths();
    std::string problem;
    if (request->list_file != nullptr && load_path_list(request->list_file, &list, &problem) != 0) {
        return report_problem(problem);
    }
    const int status = run_mode(request, &list);
    free_path_list(&list);
    return status;
}

int report_problem(const std::string& problem) {
    print_error("patchmaker: %s\n", problem.c_str());
    return status_failed;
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

int run_patch(const path_list* list) {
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
    print("OK\n\n");
    return fill_outputs(&run, list);
}
