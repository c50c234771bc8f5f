#pragma once
// The run: what the command line asks for, and patch mode from the creation of the two outputs
// to the end of the run.

#include <string>

#include "path_list.h"

// What a command line asks for.
constexpr int mode_patch = 0;   // make a patch (no argument, or an argument not claimed below)
constexpr int mode_listing = 1; // write FileList.txt (-a or -A)
constexpr int mode_check = 2;   // show what a run would pack and leave out (--check)
constexpr int mode_help = 3;    // print the usage (--help or /?)
constexpr int mode_version = 4; // print the version (--version)

// The exit statuses of the newer forms (a first argument of --paths or --check), which a
// Windows batch file's `if errorlevel 1` sees; the other command lines end with 0 or -1.
constexpr int status_not_ready = 1; // --check: a file would be left out, or none packed
constexpr int status_failed = 2;    // any failure: the arguments, the list, or the run

struct command {
    int mode;              // one of the modes above
    const char* list_file; // the list file of --paths, from argv; nullptr = the built-in table
    bool is_newer_form;    // the first argument was --paths or --check: errors go to standard
                           // error as "patchmaker: MESSAGE" and a failure ends with 2
    bool show_ignored;     // --show-ignored: --check lists the files patterns ignore
    bool is_full;          // --full: pack every file, neither reading nor writing a record
    bool counts_only;      // --count: --check prints its counts alone, without the banner
    std::string problem;   // what is wrong with the arguments; "" when they were read
};

// Creates the temp file and the patch file, probes every row of `list` in the working directory
// and packs each file found, then finishes the patch file, or removes both outputs when
// nothing was found or something failed. Prints the transcript of all of it.
// With `may_reuse` (the newer forms without --full), the files that the record of the folder's
// last run shows unchanged are copied from the previous patch file instead of packed, with the
// same transcript and bytes, and a new record is left for the next run.
// Returns 0 when a patch file was written or no listed file was found, -1 on any failure
// (every output the run created is then removed).
// With `is_newer_form`, a row whose lookup is refused memory ends the run (standard error says
// so) instead of counting as a file that did not open. With `shows_progress` (the newer forms,
// on a terminal), a file that packs for longer than about a second on several threads shows
// its progress on standard error.
[[nodiscard]] int run_patch(const path_list* list, bool is_newer_form, bool may_reuse,
                            bool shows_progress);

// The first lines every run prints: the title, the authorship notice and an empty line.
void print_banner();

// Reads the command line. The first argument decides: "--help" or "/?" asks for the usage,
// "--version" for the version, "-a" or "-A" for listing mode (the rest is ignored), "--paths"
// or "--check" starts the forms that read every argument after it (--paths FILE, --check, -a);
// any other command line makes a patch. Prints nothing, so that the caller knows the mode
// before it prints the banner. Returns 0, or -1 with request->problem saying what is wrong
// with the arguments of the --paths and --check forms (then report_problem() tells it).
[[nodiscard]] int read_command(int argc, const char* const* argv, command* request);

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
