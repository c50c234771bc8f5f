#pragma once
// Check mode (--check): what a run would pack from the working folder, and every file there
// that it would leave out, with the rows those files were likely meant for. It creates,
// changes and removes nothing.

#include <cstddef>
#include <string>
#include <vector>

#include "folder_list.h"
#include "ignore_patterns.h"
#include "path_list.h"
#include "platform.h"
#include "row_lookup.h"

struct check_request {
    const char* list_file;        // the list given with --paths, when it lies in the folder
                                  // not left out; nullptr = the built-in table
    bool is_list_file;            // the rows come from a list file, which the modder can edit
                                  // (not from the built-in table or a folder)
    const char* const* own_files; // the files a run itself writes in the working folder
    size_t own_file_count;
    ignore_set* patterns; // the files that are the modder's own; what they learn is kept
    bool show_ignored;    // list the ignored files, not just count them
    bool counts_only;     // print only the counts, for scripts (check_folder() says how)
    // The caller's look at each file a run would pack, while the probe holds it open, in list
    // order, and its line before the summary ("" = none), asked once every row was probed: what
    // a re-run would copy, learnt from the one probe of the folder. nullptr = no look, no line.
    void (*look_at_found)(void* context, const char* row, int fd, const file_stamp& stamp);
    std::string (*found_line)(void* context);
    void* look_context;
    const std::vector<refused_file>* refused; // files of the listed folder (--paths DIR) whose
                                              // names no row can hold, each left out; nullptr =
                                              // none
};

// Probes every row of `list` as a run does and prints, in list order, each row that a run
// would pack with its size and, where it differs from the row, the path it was found at (and
// the pattern that matches it, which the row overrides). Then prints, in byte order of their
// paths, every regular file under the working folder that no row reaches and no pattern
// matches (with the rows it was likely meant for), every symbolic link that leads outside the
// folder or nowhere, and every folder that cannot be read; then the count of ignored files
// (or, with show_ignored, each with its pattern), a note when the whole list seems to have been
// made in a folder above the game's data (naming every folder too many), and a summary line.
// A report that is not ready ends with a line that says why and what to do: add or move the
// files left out, run inside the one folder below that holds them all at listed paths, or
// drop the folders the rows have too many. A row found in more than one letter-case spelling
// is told on standard error too. The run's own files and the list file never count.
// With counts_only, prints three lines alone, for scripts: "found N" (the files a run would
// pack), "left-out M" (those the report would list as left out) and "rows R" (the list's).
// Returns 0 when at least one file would be packed and none left out, else 1 (the transcript
// says why); -1 when a lookup was refused memory (standard error says so), as a report of a
// folder seen in part would mislead.
// The files of request->refused count as left out too, told after those of the folder; one
// that lies in the folder is told once, by its entry.
[[nodiscard]] int check_folder(const path_list* list, const check_request* request);

// Tells on standard error each row of `list` that more than one file of `entries` (the working
// folder's, from list_folder_files()) spells in another letter case: which one a run packs and
// which it leaves, as a stale copy beside an edited one is easy to miss on a host where names
// differ in letter case alone. Looks the rows up through `lookup`, the caller's walk's. Prints
// nothing when there is none.
void tell_letter_case_twins(row_lookup* lookup, const path_list* list,
                            const std::vector<folder_entry>& entries);
