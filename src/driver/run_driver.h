#pragma once
// The run: carrying out what the command line asks for, and patch mode from the creation of
// the two outputs to the end of the run.

#include <cstdint>
#include <string>

#include "command_line.h"
#include "path_list.h"

// Creates the temp file and the patch file, probes every row of `list` in the working directory
// and packs each file found, then finishes the patch file, or removes both outputs when
// nothing was found or something failed. Prints the transcript of all of it.
// With `may_reuse` (the newer forms without --full), the files that the record of the folder's
// last run shows unchanged are copied from the previous patch file instead of packed, with the
// same transcript and bytes, and a new record is left for the next run.
// Returns 0 when a patch file was written or no listed file was found, -1 on any failure
// (every output the run created is then removed).
// With `is_newer_form`, a row whose lookup is refused memory ends the run (standard error says
// so) instead of counting as a file that did not open. Unless `progress` is progress_hidden, a
// file that packs for longer than about a second on several threads shows its progress on
// standard error, as one of these says. `list_folder` is the folder the rows came from
// (--paths DIR), where no record may be written; nullptr otherwise.
[[nodiscard]] int run_patch(const path_list* list, bool is_newer_form, bool may_reuse, int progress,
                            const char* list_folder);
constexpr int progress_hidden = 0;
// "  42%" right after the transcript's "Adding" text, erased by backspaces: for a terminal
// that shows standard output too.
constexpr int progress_beside_line = 1;
// "  42% data\AI.TXT", the file's row beside its share, on a line of its own that each update
// overwrites and the end erases, cut to the terminal's width: for a terminal that shows
// standard error alone.
constexpr int progress_own_line = 2;

// What one build of watch mode did.
struct build_report {
    uint32_t number;       // 1 for the first build, set by the caller
    uint32_t packed_count; // entries packed anew
    uint32_t copied_count; // entries copied from the previous patch file
    bool is_removed;       // no listed file was found: the patch file was removed
    bool is_in_use;        // the patch file could not be replaced because another run or
                           // program holds it
    std::string reason;    // why the build failed; "" when it did not
};

// One build of watch mode: what `--paths` makes of `list`, re-using the record, with the
// transcript kept off standard output. The new patch file and its staging are written beside
// patch000.dat under fresh names (create_fresh_output()), and the new file takes the patch
// file's name only once it is complete and the run's lock on the old one is held, so that a
// program that reads the old one keeps a whole patch; 00000000.tmp is not used. When no listed
// file is found the patch file is removed, as a run removes it. Returns 0, or -1 with
// build->reason saying why; the patch file is then as it was and no fresh file is left.
// `list_folder` as for run_patch().
[[nodiscard]] int build_patch(const path_list* list, const char* list_folder, build_report* build);

// The first lines every run prints: the title, the authorship notice and an empty line.
void print_banner();

// Carries out a command read by read_command(): loads the list of --paths first (and closes
// it, before any output is created), then runs the mode. Returns the process's exit status:
// the mode's (in the newer forms any failure becomes status_failed), or status_failed when
// the list is refused (standard error then says why and no file is touched).
[[nodiscard]] int run_command(const command* request);

// Tells a problem of the newer forms' command line or list on standard error, as
// "patchmaker: PROBLEM", and returns status_failed.
[[nodiscard]] int report_problem(const char* problem);

// The number of threads to pack on: `setting` (PATCHMAKER_THREADS) when it is a positive
// decimal number, at most 256; else `processors`. 1 packs on the main thread alone, exactly
// as a run without threads.
[[nodiscard]] int threads_to_use(const char* setting, int processors);
