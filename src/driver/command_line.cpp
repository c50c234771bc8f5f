#include "command_line.h"

#include <cstring>
#include <string>

#include "edit_distance.h"
#include "fold.h"
#include "path_name.h"
#include "platform.h"

namespace {

constexpr const char* usage_text =
    "Usage: patchmaker [-a | -A | --help | /? | --version]\n"
    "       patchmaker --paths LIST [-a | -A | --full | --check [--count]] [--show-ignored]\n"
    "       patchmaker --check [--show-ignored | --count] [--paths LIST]\n"
    "       patchmaker --watch --paths LIST [--settle MS] [--show-ignored]\n"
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
    "                  such as the game's data: every file below it is a path but those\n"
    "                  no game holds (*~, Thumbs.db, desktop.ini, .DS_Store, .patchignore),\n"
    "                  those its own .patchignore names, and those whose names no path\n"
    "                  can be, all told on standard error; or a file of one relative\n"
    "                  path a line, as -a writes it (UTF-8 or UTF-16), taken whole\n"
    "  --check         change nothing; show what a run would pack and every file in this\n"
    "                  folder that it would leave out, with the listed path it was likely\n"
    "                  meant for. Files that .patchignore's patterns match (and *.bak, *~,\n"
    "                  Thumbs.db, desktop.ini, .DS_Store) are counted, not left out\n"
    "  --show-ignored  list the files that patterns leave out, each with its pattern\n"
    "  --count         with --check, print only three lines, for scripts: found N (the\n"
    "                  files a run would pack), left-out M (the files it would leave out)\n"
    "                  and rows R (the rows of the list); the exit status is the same\n"
    "  --full          with --paths, pack every file anew and keep no record of the run\n"
    "  --watch         with --paths, build the patch, then build it again after every\n"
    "                  change to the folder, the list or .patchignore, until Ctrl-C. Each\n"
    "                  build prints one line; a failed build says why on standard error\n"
    "                  and leaves the last good patch000.dat in place. A new patch file\n"
    "                  replaces the old one only once it is complete, so a game that has\n"
    "                  the old one open keeps reading a whole patch\n"
    "  --settle MS     with --watch, build once the folder has been quiet for MS\n"
    "                  milliseconds, 0 to 60000 (default 300)\n"
    "  --help, /?      show this text and touch no file\n"
    "  --version       show the version and touch no file\n"
    "\n"
    "Only a first argument that is one of the options above (--paths, --check, ...)\n"
    "reads the arguments after it; one within two letters of such an option, letter case\n"
    "ignored (--chek, --Paths, -paths), is refused as a typo and touches no file.\n"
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
    "Windows); its next run in the folder copies the unchanged files from patch000.dat,\n"
    "and the patch is the same.\n"
    "\n"
    "Environment: PATCHMAKER_THREADS=N packs on N threads; by default on every processor\n"
    "the process may use. The patch file is the same either way. PATCHMAKER_WATCH=poll\n"
    "makes --watch look for changes by reading the folder's times every half second\n"
    "instead of being told of them by the system.\n"
    "\n"
    "Exit status without --paths or --check first: 0 when the patch file was made or no\n"
    "listed file was found, and with -a once the list is read; -1 (255 in a POSIX shell)\n"
    "when the run failed. With --paths or --check first: 0 when it worked, 2 when anything\n"
    "failed or was refused (the reason on standard error); --check ends with 0 when the\n"
    "folder is ready (a file would be packed and none left out), else 1.\n";

// The options of the newer forms. A first argument that is one of them reads the whole command
// line as options; one that is near one of them is taken for a typo of it.
constexpr const char* newer_options[] = {"--paths",        "--check", "--full",
                                         "--show-ignored", "--watch", "--settle"};
constexpr size_t max_typo_edits = 2;

// Whether a first argument starts a newer form: exactly one of its options.
bool is_newer_option(const char* argument) {
    for (const char* option : newer_options) {
        if (std::strcmp(argument, option) == 0) {
            return true;
        }
    }
    return false;
}

// Whether an argument asks for the list instead of a patch: exactly "-a" or "-A". First on the
// command line it makes listing mode, whatever follows; after --paths or --check it is one of
// their options.
bool is_listing_option(const char* argument) {
    return std::strcmp(argument, "-a") == 0 || std::strcmp(argument, "-A") == 0;
}

// Reads the milliseconds of --settle: decimal digits alone, at most max_settle_ms. Returns 0
// with *settle_ms set, or -1.
int read_settle(const char* text, int* settle_ms) {
    long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > max_settle_ms) {
            return -1;
        }
        value = value * 10 + (*c - '0');
    }
    if (*text == '\0' || value > max_settle_ms) {
        return -1;
    }
    *settle_ms = static_cast<int>(value);
    return 0;
}

// Reads the arguments of a command line whose first argument is an option of the newer forms:
// each of --paths FILE, --check, --show-ignored, --count, --full, --watch, --settle MS and -a
// (or -A) at most once, --check not with -a, --count only with --check and not with
// --show-ignored, --full only with --paths and a patch, --watch only with --paths and none of
// --check, -a and --full, --settle only with --watch. Returns 0, or -1 after saying what is
// wrong.
int read_options(int argc, const char* const* argv, command* request) {
    bool is_check = false;
    bool is_listing = false;
    bool is_watch = false;
    bool has_settle = false;
    for (int i = 1; i < argc; ++i) {
        // Known before any problem is found, so that a refused watch command line prints no
        // banner either: what watch mode writes to standard output is its build lines alone.
        request->is_watch = request->is_watch || std::strcmp(argv[i], "--watch") == 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        bool* seen = std::strcmp(option, "--check") == 0          ? &is_check
                     : is_listing_option(option)                  ? &is_listing
                     : std::strcmp(option, "--show-ignored") == 0 ? &request->show_ignored
                     : std::strcmp(option, "--full") == 0         ? &request->is_full
                     : std::strcmp(option, "--count") == 0        ? &request->counts_only
                     : std::strcmp(option, "--watch") == 0        ? &is_watch
                                                                  : nullptr;
        if (std::strcmp(option, "--settle") == 0) {
            if (has_settle || i + 1 == argc) {
                request->problem = has_settle ? "--settle is given twice"
                                              : "--settle needs a number of milliseconds";
                return -1;
            }
            has_settle = true;
            if (read_settle(argv[++i], &request->settle_ms) != 0) {
                request->problem = "--settle takes a whole number of milliseconds from 0 to " +
                                   std::to_string(max_settle_ms) + ", not \"" +
                                   printable_name(argv[i]) + "\"";
                return -1;
            }
        } else if (std::strcmp(option, "--paths") == 0) {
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
    if (request->show_ignored && request->counts_only) {
        request->problem = "--show-ignored and --count cannot be used together";
        return -1;
    }
    if (request->counts_only && !is_check) {
        request->problem = "--count goes with --check";
        return -1;
    }
    if (request->is_full && (is_check || is_listing)) {
        request->problem = "--full goes with a run that makes a patch";
        return -1;
    }
    if (request->is_full && request->list_file == nullptr) {
        request->problem = "--full goes with --paths LIST";
        return -1;
    }
    if (is_watch && (is_check || is_listing || request->is_full)) {
        request->problem = std::string("--watch and ") +
                           (is_check     ? "--check"
                            : is_listing ? "-a"
                                         : "--full") +
                           " cannot be used together";
        return -1;
    }
    if (is_watch && request->list_file == nullptr) {
        request->problem = "--watch goes with --paths LIST";
        return -1;
    }
    if (has_settle && !is_watch) {
        request->problem = "--settle goes with --watch";
        return -1;
    }
    request->mode = is_watch     ? mode_watch
                    : is_check   ? mode_check
                    : is_listing ? mode_listing
                                 : mode_patch;
    return 0;
}

// The option that a first argument was likely meant for: the nearest within two edits, letter
// case ignored (the first of the nearest in the list above), or nullptr when it is one of them
// or near none of them.
const char* near_option(const char* argument) {
    const char* nearest = nullptr;
    size_t nearest_distance = max_typo_edits + 1;
    for (const char* option : newer_options) {
        if (std::strcmp(argument, option) == 0) {
            return nullptr;
        }
        const size_t distance = edit_distance(fold_ascii(argument), option, max_typo_edits);
        if (distance < nearest_distance) {
            nearest = option;
            nearest_distance = distance;
        }
    }
    return nearest;
}

} // namespace

void print_usage() {
    print("%s", usage_text);
}

int read_command(int argc, const char* const* argv, command* request) {
    *request = {mode_patch, nullptr, false, false, false, false, false, default_settle_ms, ""};
    const char* first = argc >= 2 ? argv[1] : "";
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "/?") == 0) {
        request->mode = mode_help;
    } else if (std::strcmp(first, "--version") == 0) {
        request->mode = mode_version;
    } else if (is_listing_option(first)) {
        request->mode = mode_listing;
    } else if (is_newer_option(first)) {
        request->is_newer_form = true;
        return read_options(argc, argv, request);
    } else if (const char* meant = near_option(first); meant != nullptr) {
        // A mistyped option would make a patch from the built-in example table, replacing
        // the mod's own patch with a wrong one: it is refused before anything is touched.
        request->is_newer_form = true;
        request->problem =
            "Unknown argument \"" + printable_name(first) + "\"; did you mean " + meant + "?";
        return -1;
    }
    return 0; // any other first argument makes a patch, and the rest are not looked at
}
