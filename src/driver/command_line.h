#pragma once
// The command line: what it asks for, read without printing or touching a file, and the usage.

#include <string>

// What a command line asks for.
constexpr int mode_patch = 0;   // make a patch (no argument, or an argument not claimed below)
constexpr int mode_listing = 1; // write FileList.txt (-a or -A)
constexpr int mode_check = 2;   // show what a run would pack and leave out (--check)
constexpr int mode_help = 3;    // print the usage (--help or /?)
constexpr int mode_version = 4; // print the version (--version)
constexpr int mode_watch = 5;   // build the patch again after every change (--watch)

// How long the folder must be quiet before watch mode builds (--settle MS), and its bounds.
constexpr int default_settle_ms = 300;
constexpr int max_settle_ms = 60000;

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
    bool is_watch;         // --watch is on the command line: no banner, one line a build
    int settle_ms;         // --settle MS of watch mode; default_settle_ms when not given
    std::string problem;   // what is wrong with the arguments; "" when they were read
};

// Reads the command line. The first argument decides: "--help" or "/?" asks for the usage,
// "--version" for the version, "-a" or "-A" for listing mode (the rest is ignored); an option
// of the newer forms ("--paths", "--check", "--full", ...) starts the forms that read every
// argument after it; a first argument within two edits of such an option, letter case
// ignored ("--chek", "--Paths", "-paths"), is refused as a typo; any other command line makes
// a patch. Prints nothing, so that the caller knows the mode before it prints the banner.
// Returns 0, or -1 with request->problem saying what is wrong with the arguments of the newer
// forms or which option a typo was likely meant for (then report_problem() tells it).
[[nodiscard]] int read_command(int argc, const char* const* argv, command* request);

// Prints the usage, what --help shows.
void print_usage();
