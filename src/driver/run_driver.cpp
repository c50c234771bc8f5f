#include "run_driver.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "file_list.h"
#include "folder_check.h"
#include "folder_list.h"
#include "ignore_patterns.h"
#include "output_names.h"
#include "patch_writer.h"
#include "path_list.h"
#include "path_name.h"
#include "platform.h"
#include "rerun.h"
#include "row_lookup.h"
#include "run_state.h"
#include "watch.h"
#include "work_queue.h"

namespace {

constexpr long max_threads = 256; // more than any desktop has cores; bounds a typo's cost

constexpr const char* in_use_reason = "patch000.dat is in use";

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

// What a walk of the table works with. Made by make_patch() for the length of the run.
struct run_walk {
    run_state* run;               // the outputs and the entries appended
    rerun* reuse;                 // what may be copied, and the record of this run
    const path_list* list;        // the rows, in the order they are probed and appended
    row_lookup* lookup;           // the folder listings the walk's probes share
    int progress;                 // how a slow file's progress shows (run_patch())
    bool stops_on_refused_lookup; // the newer forms: a row whose lookup was refused memory ends
                                  // the run (status 2), where the seed command lines count it
                                  // as a file that did not open
    build_report* build;          // watch mode's build: fresh outputs renamed over the patch
                                  // file, entries counted here; nullptr for any other run
};

// What a row that did not open means for the walk: nothing (absent, a folder, unreadable), or,
// in the newer forms, the end of the run when its lookup was refused memory, since a row then
// may be there unseen. Returns 0 to go on, -1 to stop.
int refuse_lookup(const run_walk* walk, const char* row, int fd) {
    if (fd != open_refused_memory || !walk->stops_on_refused_lookup) {
        return 0;
    }
    tell_lookup_refused(row);
    return -1;
}

// Notes an appended entry for the next run's record, while its buffers are still held.
int note_if_appended(rerun* reuse, const file_entry* entry, int status) {
    if (status == 0) {
        note_appended(reuse, entry);
    }
    return status;
}

// How long a file is packed before its progress shows: about a second. The tests shorten it
// through PATCHMAKER_PROGRESS_DELAY_MS (milliseconds), a seam that no user needs.
int progress_delay_ms() {
    const char* setting = std::getenv("PATCHMAKER_PROGRESS_DELAY_MS");
    return setting != nullptr ? std::atoi(setting) : 1000;
}

constexpr int progress_interval_ms = 100; // between two updates of a file's progress

// The row as it fits a line of `columns` after its share ("  42% "), one column kept free so
// that the terminal never wraps: whole, or its end after "..." (a row is printable ASCII, a
// column a byte); "" when too little would show. A terminal that does not say its width is
// taken as 80 columns.
std::string fitted_row(const char* row, int columns) {
    constexpr size_t share_length = 6; // "  42% "
    constexpr size_t shortest = 8;     // "..." and five characters of the row
    const size_t width = static_cast<size_t>(columns > 0 ? columns : 80) - 1;
    const size_t room = width > share_length ? width - share_length : 0;
    const size_t length = std::strlen(row);
    if (length <= room) {
        return row;
    }
    return room < shortest ? std::string() : "..." + std::string(row + length - (room - 3));
}

// Shows a file's share compressed so far, `percent`, as `progress` says; `shown` is what
// showed last (-1 for nothing yet) and becomes `percent`.
void show_progress(int progress, const std::string& row, uint32_t percent, int64_t* shown) {
    if (progress == progress_own_line) {
        print_error("\r%4u%%%s%s", percent, row.empty() ? "" : " ", row.c_str());
    } else {
        print_error("%s%4u%%", *shown >= 0 ? "\b\b\b\b\b" : "", percent);
    }
    *shown = percent;
}

// Erases what show_progress() showed last for `row`, leaving the cursor where it was before.
void erase_progress(int progress, const std::string& row) {
    if (progress == progress_own_line) {
        const int length = 5 + (row.empty() ? 0 : 1 + static_cast<int>(row.size()));
        print_error("\r%*s\r", length, "");
    } else {
        print_error("\b\b\b\b\b     \b\b\b\b\b");
    }
}

// Waits for the oldest entry. Unless `progress` is progress_hidden, a file that takes longer
// than the delay gets its share compressed so far on standard error, as `progress` says, each
// update only when the share changed; it is erased once the file is packed, so that the
// transcript's own line goes on where it stood.
const file_entry* wait_showing_progress(work_queue* queue, int progress, const char* row) {
    if (progress == progress_hidden) {
        return wait_packed(queue);
    }
    const int delay = progress_delay_ms();
    const std::string shown_row =
        progress == progress_own_line ? fitted_row(row, error_columns()) : std::string();
    int waited = 0;
    int64_t shown = -1;
    const file_entry* done = nullptr;
    while ((done = wait_packed(queue, progress_interval_ms)) == nullptr) {
        waited += progress_interval_ms;
        const uint32_t percent = oldest_percent(queue);
        if (waited >= delay && percent != shown) {
            show_progress(progress, shown_row, percent, &shown);
        }
    }
    if (shown >= 0) {
        erase_progress(progress, shown_row);
    }
    return done;
}

// Probes one row and offers the file found there to the queue: a copy when the re-run's
// record shows it unchanged, else a file to pack, measured once. Returns 0 to go on (also when
// no file is there), -1 when the walk must stop.
int offer_row(const run_walk* walk, work_queue* queue, const char* row) {
    file_stamp stamp{};
    const int fd = open_row(walk->lookup, row, nullptr, &stamp);
    if (fd < 0) {
        return refuse_lookup(walk, row, fd); // absent, a directory or unreadable: not packed
    }
    file_entry entry = plan_entry(walk->reuse, row, fd, stamp); // the entry owns fd from here
    if (entry.kind == entry_to_pack) {
        make_blocking(fd); // only a file to pack is read through its handle
        measure_entry(&entry);
    }
    expect_entry(walk->run, &entry);
    offer(queue, entry);
    return 0;
}

// Probes every row in table order and packs each file that opens, or copies it from the
// previous patch file when it has not changed. With workers, rows are probed ahead while they
// pack the files found; on the main thread alone, one file at a time. Each entry is appended
// when its turn in table order comes. Its "Adding" text is printed as soon as it is the oldest
// in flight, before the wait for it, so that the line names the file being worked on; the rest
// of the line follows when it is appended. Returns 0 when the walk ended, -1 at the first file
// that failed: no byte or line of a later file is written.
int walk_table(const run_walk* walk, work_queue* queue) {
    const path_list* list = walk->list;
    uint32_t next_row = 0;
    int status = 0;
    while (status == 0) {
        while (status == 0 && next_row < list->row_count && has_room(queue)) {
            status = offer_row(walk, queue, list->rows[next_row++]);
        }
        const file_entry* first = status == 0 ? oldest(queue) : nullptr;
        if (first == nullptr) {
            if (status != 0 || next_row == list->row_count) {
                break;
            }
            // Nothing is in flight, so the queue has room for the next rows: without it this
            // loop would spin for ever.
            assert(has_room(queue));
            continue;
        }
        // A copy's line has no slow work in it: it may go out in one piece, with others.
        const bool is_copy = first->kind == entry_to_copy;
        if (is_copy) {
            gather_line();
        }
        print("Adding \"%40s\" ", first->row);
        const file_entry* done = wait_showing_progress(queue, walk->progress, first->row);
        status =
            report_appended(note_if_appended(walk->reuse, done, append_entry(walk->run, done)));
        if (is_copy) {
            end_line();
        }
        if (status == 0 && walk->build != nullptr) {
            ++(done->kind == entry_to_copy ? walk->build->copied_count : walk->build->packed_count);
        }
        retire(queue);
    }
    return status;
}

// Watch mode's end when nothing was found: both fresh outputs go, and so does the patch file,
// as a run that finds nothing leaves none. Returns 0, or -1 with build->reason set.
int remove_watched(run_state* run, build_report* build) {
    const int removed = remove_named_output(patch_file_name);
    (void)close_outputs(run, false); // fresh names: nothing of them can be left to tell
    if (removed != 0) {
        build->reason = removed == replace_in_use ? in_use_reason : "it could not be removed";
        build->is_in_use = removed == replace_in_use;
        return -1;
    }
    build->is_removed = true;
    return 0;
}

// Watch mode's end of a complete patch: the fresh patch file takes the patch file's name.
// Returns 0, or -1 with both fresh outputs removed and build->reason set.
int replace_watched(run_state* run, build_report* build) {
    const int replaced = replace_output(&run->patch, patch_file_name);
    if (replaced != 0) {
        build->is_in_use = replaced == replace_in_use;
        build->reason = build->is_in_use ? in_use_reason
                                         : std::string(patch_file_name) +
                                               " is a link, a folder or a file that may not "
                                               "be written, so it cannot be replaced";
        (void)close_outputs(run, false);
        return -1;
    }
    return 0;
}

// Everything after both outputs exist: the walk and one of its three ends.
int fill_outputs(const run_walk* walk) {
    run_state* run = walk->run;
    rerun* reuse = walk->reuse;
    print("Working, please wait !!!\n\n");
    // One thread is the main thread alone: the queue then starts no worker.
    const int threads = threads_to_use(std::getenv("PATCHMAKER_THREADS"), count_processors());
    work_queue queue;
    start_queue(&queue, threads > 1 ? threads : 0, memory_budget, real_step());
    const int walked = walk_table(walk, &queue);
    stop_queue(&queue);
    if (walked != 0) {
        (void)close_outputs(run, false); // the run fails either way; a file left is named
        return -1;
    }
    if (run->entry_count == 0) {
        print("\nNo files found - No need to make patch !!!");
        return walk->build != nullptr ? remove_watched(run, walk->build)
                                      : close_outputs(run, false);
    }
    if (finish_patch(run) != 0) {
        print("Error\n");
        (void)close_outputs(run, false);
        return -1;
    }
    if (walk->build != nullptr && reuse->previous_fd >= 0) {
        // Every copy is appended. Windows replaces no file that is open, even by this process,
        // so the old patch file that they were read from is let go before it is replaced.
        (void)close_fd(reuse->previous_fd); // only read from
        reuse->previous_fd = -1;
    }
    if (walk->build != nullptr && replace_watched(run, walk->build) != 0) {
        return -1;
    }
    note_patch(reuse, run->patch.fd);
    if (close_outputs(run, true) != 0) {
        return -1;
    }
    print("\nSuccesfully added %ld files\n", static_cast<long>(run->entry_count));
    print("\nAll Done\n");
    return 0;
}

// Creates both outputs and fills them: patch mode from its first step to its end.
int make_patch(const path_list* list, rerun* reuse, bool is_newer_form, int progress) {
    run_state run = {{temp_file_name, -1}, {patch_file_name, -1}, 0, {}, 0, 0, 0, {}};
    print("Creating temp file ... ");
    if (create_output(&run.temp) != 0) {
        print("Error !!!");
        return -1;
    }
    print("OK\n");
    print("Creating patch file ... ");
    detach_previous(reuse, patch_file_name);
    if (create_output(&run.patch) != 0) {
        print("Error !!!");
        if (remove_output(&run.temp) != 0) {
            report_left(&run.temp);
        }
        release_outputs();
        return -1;
    }
    keep_previous_access(reuse, &run.patch);
    print("OK\n\n");
    row_lookup lookup;
    const run_walk walk = {&run, reuse, list, &lookup, progress, is_newer_form, nullptr};
    return fill_outputs(&walk);
}

// Holds a build at its start while PATCHMAKER_HOLD_BUILD is set to its number (1 for the
// first), once its fresh outputs exist, saying so on standard error: the seam through which
// the tests interrupt a build under way. Product code never sets it.
void hold_build_for_tests(uint32_t build_number) {
    const char* setting = std::getenv("PATCHMAKER_HOLD_BUILD");
    if (setting != nullptr && std::strtoul(setting, nullptr, 10) == build_number) {
        print_error("patchmaker: build %u held\n", build_number);
        for (;;) {
            pause_ms(1000); // until a signal ends the process
        }
    }
}

// Watch mode's build: make_patch() with fresh outputs beside the patch file.
int make_watched_patch(const path_list* list, rerun* reuse, build_report* build) {
    char patch_name[fresh_name_size];
    char staging_name[fresh_name_size];
    run_state run = {{staging_name, -1}, {patch_name, -1}, 0, {}, 0, 0, 0, {}};
    // The record's copies read the old file through its own handle; it keeps its name until
    // the new one takes it, for whatever else has it open.
    if (check_output(patch_file_name) != 0) {
        build->reason = std::string(patch_file_name) +
                        " is a link, a folder or a file that may not be written, so it cannot "
                        "be replaced";
        return -1;
    }
    if (create_fresh_output(&run.temp, staging_name) != 0 ||
        create_fresh_output(&run.patch, patch_name) != 0) {
        build->reason = "a new file could not be made in this folder";
        (void)close_outputs(&run, false);
        return -1;
    }
    hold_build_for_tests(build->number);
    row_lookup lookup;
    const run_walk walk = {&run, reuse, list, &lookup, progress_hidden, true, build};
    const int status = fill_outputs(&walk);
    if (status != 0 && build->reason.empty()) {
        build->reason = last_transcript_line();
    }
    return status;
}

// What --check learns of a re-run from its one probe of the folder: how many of the files a run
// would pack it would copy from the previous patch file instead.
struct reuse_count {
    rerun reuse;
    uint64_t copied;
    uint64_t packed;
};

void count_reuse(void* context, const char* row, int fd, const file_stamp& stamp) {
    auto* count = static_cast<reuse_count*>(context);
    if (count->reuse.previous_fd >= 0) {
        ++(would_copy(&count->reuse, row, fd, stamp) ? count->copied : count->packed);
    }
}

// The line --check says of a re-run, "" when no previous patch can be copied from.
std::string reuse_line(void* context) {
    const auto* count = static_cast<const reuse_count*>(context);
    if (count->reuse.previous_fd < 0 || count->copied + count->packed == 0) {
        return "";
    }
    char line[160];
    (void)std::snprintf(line, sizeof line,
                        "A run would copy %llu unchanged %s from %s and pack %llu.",
                        static_cast<unsigned long long>(count->copied),
                        count->copied == 1 ? "file" : "files", patch_file_name,
                        static_cast<unsigned long long>(count->packed)); // always fits
    return line;
}

// Checks the folder against the list (--check); `list_folder` is the folder of --paths DIR
// (nullptr for a list file or the built-in table), and `refused` are its files that no row can
// name. Returns the check's exit status.
int check(const command* request, const path_list* list, const char* list_folder,
          const std::vector<refused_file>& refused) {
    ignore_set patterns;
    std::string problem;
    if (load_ignore_patterns(nullptr, true, &patterns, &problem) != 0) {
        return report_problem(problem.c_str());
    }
    const bool is_list_file = request->list_file != nullptr && list_folder == nullptr;
    // The counts for scripts say nothing of a re-run.
    const bool looks = !request->counts_only;
    reuse_count count{};
    if (looks) {
        start_rerun(&count.reuse, true, patch_file_name, nullptr);
    }
    const check_request check = {request->list_file,
                                 is_list_file,
                                 run_output_names,
                                 std::size(run_output_names),
                                 &patterns,
                                 request->show_ignored,
                                 request->counts_only,
                                 looks ? count_reuse : nullptr,
                                 looks ? reuse_line : nullptr,
                                 &count,
                                 &refused};
    const int checked = check_folder(list, &check);
    if (looks) {
        finish_check(&count.reuse);
    }
    return checked < 0 ? status_failed : checked;
}

// Tells of files that differ from others only in letter case, on --paths and --check runs. A
// refused allocation leaves the notice out: it stands beside the run, not in it.
void tell_twins(const path_list* list) {
    try {
        std::vector<folder_entry> entries;
        row_lookup lookup;
        if (list_folder_files(&entries, true) == 0) { // the twins are told by their names
            tell_letter_case_twins(&lookup, list, entries);
        }
    } catch (const std::bad_alloc&) {
        return;
    }
}

// Runs the mode asked for on a list of paths; `list_folder` and `refused` as for check().
// Returns the mode's exit status.
int run_mode(const command* request, const path_list* list, const char* list_folder,
             const std::vector<refused_file>& refused) {
    if (request->mode == mode_check) {
        // The check builds its report in the standard containers, which report a refused
        // allocation by throwing: this is where it meets them. Nothing was created to clean up.
        try {
            return check(request, list, list_folder, refused);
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
        tell_twins(list);
    }
    if (request->mode == mode_watch) {
        return run_watch(request, list, list_folder);
    }
    const int progress = !request->is_newer_form || !error_is_terminal() ? progress_hidden
                         : output_is_terminal()                          ? progress_beside_line
                                                                         : progress_own_line;
    const int status =
        run_patch(list, request->is_newer_form, request->is_newer_form && !request->is_full,
                  progress, list_folder);
    return status != 0 && request->is_newer_form ? status_failed : status;
}

// Loads the rows of --paths: a list file, or the files below a folder (then named in
// *list_folder), whose files left out are told on standard error (each one with
// --show-ignored) and those no row can name handed back in `refused`. Returns as
// load_path_list().
int load_paths(const command* request, path_list* list, const char** list_folder,
               std::vector<refused_file>* refused, std::string* problem) {
    const char* name = request->list_file;
    if (path_kind(name) != path_folder) {
        return load_path_list(name, list, problem);
    }
    *list_folder = name;
    folder_left_out left_out;
    const int status = load_folder_list(name, run_output_names, std::size(run_output_names), list,
                                        &left_out, problem);
    tell_left_out(name, left_out, request->show_ignored);
    *refused = std::move(left_out.refused);
    return status;
}

} // namespace

void print_banner() {
    print("\nVardane Patch Maker v1.0\n");
    print("Free patch builder by the patchmaker developers\n\n");
}

int run_command(const command* request) {
    if (request->mode == mode_help) {
        print_usage();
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
    const char* list_folder = nullptr;
    std::vector<refused_file> refused;
    if (request->list_file != nullptr) {
        std::string problem;
        int loaded = -1;
        try {
            loaded = load_paths(request, &list, &list_folder, &refused, &problem);
        } catch (const std::bad_alloc&) {
            free_path_list(&list); // what the loading had taken of it
            return report_problem("out of memory while reading the paths");
        }
        if (loaded != 0) {
            return report_problem(problem.c_str());
        }
    }
    const int status = run_mode(request, &list, list_folder, refused);
    free_path_list(&list);
    return status;
}

int report_problem(const char* problem) {
    print_error("patchmaker: %s\n", problem);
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

int build_patch(const path_list* list, const char* list_folder, build_report* build) {
    build->packed_count = 0;
    build->copied_count = 0;
    build->is_removed = false;
    build->is_in_use = false;
    build->reason.clear();
    quiet_transcript(true);
    rerun reuse{};
    start_rerun(&reuse, true, patch_file_name, list_folder);
    const int status = make_watched_patch(list, &reuse, build);
    finish_rerun(&reuse, status == 0 && !build->is_removed && reuse.next.entries.size() > 0);
    quiet_transcript(false);
    return status;
}

int run_patch(const path_list* list, bool is_newer_form, bool may_reuse, int progress,
              const char* list_folder) {
    rerun reuse{};
    start_rerun(&reuse, may_reuse, patch_file_name, list_folder);
    const int status = make_patch(list, &reuse, is_newer_form, progress);
    finish_rerun(&reuse, status == 0 && reuse.next.entries.size() > 0);
    return status;
}
