#include "run_driver.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "file_list.h"
#include "folder_check.h"
#include "folder_list.h"
#include "ignore_patterns.h"
#include "patch_writer.h"
#include "path_list.h"
#include "path_name.h"
#include "platform.h"
#include "rerun.h"
#include "run_state.h"
#include "work_queue.h"

namespace {

constexpr const char* temp_name = "00000000.tmp";
constexpr const char* patch_name = "patch000.dat";
constexpr long max_threads = 256; // more than any desktop has cores; bounds a typo's cost

constexpr const char* usage_text =
    "Usage: patchmaker [-a | -A | --help | /? | --version]\n"
    "       patchmaker --paths LIST [-a | -A | --full | --check [--show-ignored]]\n"
    "       patchmaker --check [--show-ignored] [--paths LIST]\n"
    "\n"
    "Run it in a folder that holds changed data files, each at the game's own relative\n"
    "path. Every listed path found there is packed into patch000.dat, one zlib stream a\n"
    "file (stored when that is not smaller), followed by the patch file's directory, which\n"
    "is staged in 00000000.tmp. Files the list does not name are left out.\n"
    "\n"
    "The built-in list is a made-up example with the shape of the game's inventory; only\n"
    "a few of its paths are real. To pack a real mod, give the list of your own copy:\n"
    "--paths with the folder of the game's data makes it.\n"
    "\n"
    "  -a, -A          write the list of paths to FileList.txt instead\n"
    "  --paths LIST    look for these paths instead of the built-in ones. LIST is a folder,\n"
    "                  such as the game's data: every file below it is a path; or a file\n"
    "                  of one relative path a line, as -a writes it (UTF-8 or UTF-16)\n"
    "  --check         change nothing; show what a run would pack and every file in this\n"
    "                  folder that it would leave out, with the listed path it was likely\n"
    "                  meant for. Files that .patchignore's patterns match (and *.bak, *~,\n"
    "                  Thumbs.db, desktop.ini, .DS_Store) are counted, not left out\n"
    "  --show-ignored  with --check, list those files and the pattern of each\n"
    "  --full          with --paths, pack every file anew and keep no record of the run\n"
    "  --help, /?      show this text and touch no file\n"
    "  --version       show the version and touch no file\n"
    "\n"
    "Only a first argument of exactly --paths or --check reads the arguments after it.\n"
    "Otherwise every argument after the first is ignored, and any first argument but\n"
    "-a, -A, --help, /? and --version makes a patch, as no argument does.\n"
    "\n"
    "Files: patch000.dat is written and kept; 00000000.tmp is written and removed. When\n"
    "no listed file is found, or a step after their creation fails, both are removed. With\n"
    "-a, FileList.txt is written. An existing file of those names is replaced; a symbolic\n"
    "link there is refused. When a run finds no file, patchmaker --check tells why.\n"
    "\n"
    "Re-runs: patchmaker --paths LIST keeps a record of its patch in the user's cache,\n"
    "$XDG_CACHE_HOME/patchmaker or ~/.cache/patchmaker (%LOCALAPPDATA%\\patchmaker on\n"
    "Windows, where a run still packs every file); its next run in the folder copies the\n"
    "unchanged files from patch000.dat, and the patch is the same.\n"
    "\n"
    "Environment: PATCHMAKER_THREADS=N packs on N threads; by default on every processor\n"
    "the process may use. The patch file is the same either way.\n"
    "\n"
    "Exit status without --paths or --check first: 0 when the patch file was made or no\n"
    "listed file was found, and with -a once the list is read; -1 (255 in a POSIX shell)\n"
    "when the run failed. With --paths or --check first: 0 when it worked, 2 when anything\n"
    "failed or was refused (the reason on standard error); --check ends with 0 when the\n"
    "folder is ready (a file would be packed and none left out), else 1.\n";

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

// What a row that did not open means for the walk: nothing (absent, a folder, unreadable), or,
// in the newer forms, the end of the run when its lookup was refused memory, since a row then
// may be there unseen. Returns 0 to go on, -1 to stop.
int refuse_lookup(const run_state* run, const char* row, int fd) {
    if (fd != open_refused_memory || !run->stops_on_refused_lookup) {
        return 0;
    }
    print_error("patchmaker: out of memory while looking for \"%s\"\n", row);
    return -1;
}

// Appends one entry with its whole transcript line: "Adding", what append_entry() prints, and
// "OK" or "Error". Returns as append_entry().
int append_with_line(run_state* run, rerun* reuse, const file_entry* entry) {
    print("Adding \"%40s\" ", entry->row);
    const int status = report_appended(append_entry(run, entry));
    if (status == 0) {
        note_appended(reuse, entry);
    }
    return status;
}

// Probes every row in table order and packs each file that opens, one at a time, or copies it
// from the previous patch file when it has not changed. Returns 0 when the walk ended, -1 at
// the first file that failed to pack (no later row is probed).
int walk_table(run_state* run, rerun* reuse, const path_list* list) {
    deflater d = new_deflater();
    int status = 0;
    for (uint32_t i = 0; i < list->row_count && status == 0; ++i) {
        const char* row = list->rows[i];
        const int fd = open_row(row);
        if (fd < 0) {
            status = refuse_lookup(run, row, fd);
            continue; // absent, a directory or unreadable: not part of this patch
        }
        file_entry entry = plan_entry(reuse, row, fd); // the entry owns fd from here
        if (entry.copy_fd < 0) {
            print("Adding \"%40s\" ", row); // shown while the file is packed
            pack_entry(&entry, &d);
            status = report_appended(append_entry(run, &entry));
            if (status == 0) {
                note_appended(reuse, &entry);
            }
        } else {
            status = append_with_line(run, reuse, &entry);
        }
        release_entry(&entry);
    }
    end_deflater(&d);
    return status;
}

// Appends every entry in flight, in order. Returns 0, or -1 at the first that failed.
int append_in_flight(run_state* run, rerun* reuse, work_queue* queue) {
    int status = 0;
    for (const file_entry* entry = next_packed(queue); entry != nullptr && status == 0;
         entry = next_packed(queue)) {
        status = append_with_line(run, reuse, entry);
        retire(queue);
    }
    return status;
}

// The walk on several threads: rows are probed ahead while workers pack the files found, and
// each entry is appended, with its whole transcript line, when its turn in table order comes.
// A copied entry waits until the entries before it are appended. Returns as walk_table(); no
// byte or line of a file after a failing one is written.
int walk_table_in_parallel(run_state* run, rerun* reuse, work_queue* queue, const path_list* list) {
    uint32_t next_row = 0;
    int status = 0;
    while (status == 0) {
        while (status == 0 && next_row < list->row_count && has_room(queue)) {
            const char* row = list->rows[next_row++];
            const int fd = open_row(row);
            if (fd < 0) {
                status = refuse_lookup(run, row, fd);
                continue; // absent, a directory or unreadable: not part of this patch
            }
            file_entry entry = plan_entry(reuse, row, fd);
            if (entry.copy_fd < 0) {
                offer(queue, entry);
                continue;
            }
            status = append_in_flight(run, reuse, queue);
            if (status == 0) {
                status = append_with_line(run, reuse, &entry);
            }
            release_entry(&entry);
        }
        const file_entry* entry = status == 0 ? next_packed(queue) : nullptr;
        if (entry == nullptr) {
            if (status != 0 || next_row == list->row_count) {
                break;
            }
            // Nothing is in flight, so the queue has room for the next rows: without it this
            // loop would spin for ever.
            assert(has_room(queue));
            continue;
        }
        status = append_with_line(run, reuse, entry);
        retire(queue);
    }
    stop_queue(queue);
    return status;
}

// Everything after both outputs exist: the walk and one of its three ends.
int fill_outputs(run_state* run, rerun* reuse, const path_list* list) {
    print("Working, please wait !!!\n\n");
    const int threads = threads_to_use(std::getenv("PATCHMAKER_THREADS"), count_processors());
    work_queue* queue = threads > 1 ? start_queue(threads) : nullptr;
    const int walked = queue != nullptr ? walk_table_in_parallel(run, reuse, queue, list)
                                        : walk_table(run, reuse, list);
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

// Creates both outputs and fills them: patch mode from its first step to its end.
int make_patch(const path_list* list, rerun* reuse, bool is_newer_form) {
    run_state run = {{temp_name, -1}, {patch_name, -1}, 0, is_newer_form};
    print("Creating temp file ... ");
    if (create_output(&run.temp) != 0) {
        print("Error !!!");
        return -1;
    }
    guard_output(&run.temp);
    print("OK\n");
    print("Creating patch file ... ");
    detach_previous(reuse, patch_name);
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
    return fill_outputs(&run, reuse, list);
}

// Reads the arguments of a command line whose first argument is --paths or --check: each of
// --paths FILE, --check, --show-ignored and -a (or -A) at most once, --check not with -a, and
// --show-ignored only with --check. Returns 0, or -1 after saying what is wrong.
int read_options(int argc, const char* const* argv, command* request) {
    bool is_check = false;
    bool is_listing = false;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        bool* seen = std::strcmp(option, "--check") == 0 ? &is_check
                     : std::strcmp(option, "-a") == 0 || std::strcmp(option, "-A") == 0
                         ? &is_listing
                     : std::strcmp(option, "--show-ignored") == 0 ? &request->show_ignored
                     : std::strcmp(option, "--full") == 0         ? &request->is_full
                                                                  : nullptr;
        if (std::strcmp(option, "--paths") == 0) {
            if (request->list_file != nullptr || i + 1 == argc) {
                request->problem = request->list_file != nullptr
                                       ? "--paths is given twice"
                                       : "--paths needs the name of a list file or a folder";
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
    if (request->show_ignored && !is_check) {
        request->problem = "--show-ignored goes with --check";
        return -1;
    }
    if (request->is_full && (is_check || is_listing)) {
        request->problem = "--full goes with a run that makes a patch";
        return -1;
    }
    request->mode = is_check ? mode_check : is_listing ? mode_listing : mode_patch;
    return 0;
}

// What a run would copy from the previous patch file, when the folder's record can be used:
// "A run would copy 14 unchanged files from patch000.dat and pack 1." Else "".
std::string describe_reuse(const path_list* list) {
    rerun reuse{};
    start_rerun(&reuse, true, patch_name);
    uint64_t copied = 0;
    uint64_t packed = 0;
    for (uint32_t i = 0; i < list->row_count && reuse.previous_fd >= 0; ++i) {
        const int fd = open_row(list->rows[i]);
        if (fd >= 0) {
            ++(would_copy(&reuse, list->rows[i], fd) ? copied : packed);
            (void)close_fd(fd); // only looked at
        }
    }
    const bool has_previous = reuse.previous_fd >= 0;
    finish_check(&reuse);
    if (!has_previous) {
        return "";
    }
    char line[160];
    (void)std::snprintf(line, sizeof line,
                        "A run would copy %llu unchanged %s from %s and pack %llu.",
                        static_cast<unsigned long long>(copied), copied == 1 ? "file" : "files",
                        patch_name, static_cast<unsigned long long>(packed)); // always fits
    return line;
}

// Runs the mode asked for on a list of paths. Returns the mode's exit status.
int run_mode(const command* request, const path_list* list) {
    if (request->mode == mode_check) {
        std::vector<ignore_pattern> patterns;
        std::string problem;
        if (load_ignore_patterns(&patterns, &problem) != 0) {
            return report_problem(problem);
        }
        const char* own_files[] = {temp_name, patch_name, file_list_name};
        const check_request check = {request->list_file,    own_files,
                                     std::size(own_files),  &patterns,
                                     request->show_ignored, describe_reuse(list)};
        // The check builds its report in the standard containers, which report a refused
        // allocation by throwing: this is where it meets them. Nothing was created to clean up.
        try {
            const int checked = check_folder(list, &check);
            return checked < 0 ? status_failed : checked;
        } catch (const std::bad_alloc&) {
            return report_problem("out of memory while checking the folder");
        }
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
    if (request->is_newer_form) {
        std::vector<folder_entry> entries;
        if (list_folder_files(&entries) == 0) { // the notice is beside the run, not part of it
            tell_letter_case_twins(list, entries);
        }
    }
    const int status =
        run_patch(list, request->is_newer_form, request->is_newer_form && !request->is_full);
    return status != 0 && request->is_newer_form ? status_failed : status;
}

// Loads the rows of --paths: a list file, or the files below a folder. Returns as
// load_path_list().
int load_paths(const char* name, path_list* list, std::string* problem) {
    if (path_kind(name) == path_folder) {
        const char* own_files[] = {temp_name, patch_name, file_list_name};
        return load_folder_list(name, own_files, std::size(own_files), list, problem);
    }
    return load_path_list(name, list, problem);
}

} // namespace

void print_banner() {
    print("\nVardane Patch Maker v1.0\n");
    print("Free patch builder by the patchmaker developers\n\n");
}

int read_command(int argc, const char* const* argv, command* request) {
    *request = {mode_patch, nullptr, false, false, false, ""};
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
    if (request->list_file != nullptr && load_paths(request->list_file, &list, &problem) != 0) {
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

int run_patch(const path_list* list, bool is_newer_form, bool may_reuse) {
    rerun reuse{};
    start_rerun(&reuse, may_reuse, patch_name);
    const int status = make_patch(list, &reuse, is_newer_form);
    finish_rerun(&reuse, status == 0 && reuse.next.entries.size() > 0, patch_name);
    return status;
}
