#include "watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "folder_list.h"
#include "ignore_patterns.h"
#include "nearest_row.h"
#include "output_names.h"
#include "path_list.h"
#include "path_name.h"
#include "platform.h"
#include "run_driver.h"

namespace {

constexpr int in_use_retry_ms = 1000; // between two tries to replace a patch file in use
constexpr size_t max_suggestions = 2; // rows named in a notice of a new file

// What the loop knows between builds. The list is the caller's until it is read again here.
struct watch_state {
    const command* request;
    const char* list_folder;              // --paths DIR; nullptr for a list file
    const path_list* list;                // the rows the next build uses
    path_list reloaded;                   // a list read again here; owned; rows nullptr = none
    row_index* index;                     // the rows of `list` indexed for lookups; owned
    std::vector<std::string> row_folders; // every folder a row lies in, folded, '\' between
    ignore_set patterns;                  // the working folder's patterns, for what starts a build
    bool is_list_changed;                 // the list must be read again before the next build
    bool is_in_use_told;                  // "in use" was said since the last good build
    std::set<std::string> told;           // the new files already told of
    uint32_t build_count;                 // builds started
};

// `path` (relative, '/' between components) as a row spells it.
std::string as_row(const std::string& path) {
    std::string row = path;
    for (char& c : row) {
        c = c == '/' ? '\\' : c;
    }
    return row;
}

std::string folded(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// Indexes the rows of state->list for the lookups that decide what starts a build.
void index_list(watch_state* state) {
    if (state->index != nullptr) {
        free_row_index(state->index);
    }
    state->index = index_rows(state->list);
    std::set<std::string> folders;
    for (uint32_t i = 0; i < state->list->row_count; ++i) {
        const std::string row = folded(state->list->rows[i]);
        for (size_t at = row.find('\\'); at != std::string::npos; at = row.find('\\', at + 1)) {
            folders.insert(row.substr(0, at));
        }
    }
    state->row_folders.assign(folders.begin(), folders.end());
}

// Reads the list again after it changed. Returns 0, or -1 with *problem set; the list of the
// last build then stays.
int reload_list(watch_state* state, std::string* problem) {
    path_list fresh{};
    int status = -1;
    if (state->list_folder != nullptr) {
        folder_left_out left_out; // told once, at the start; a build leaves them out silently
        status = load_folder_list(state->list_folder, run_output_names, std::size(run_output_names),
                                  &fresh, &left_out, problem);
    } else {
        status = load_path_list(state->request->list_file, &fresh, problem);
    }
    if (status != 0) {
        free_path_list(&fresh);
        return -1;
    }
    if (state->reloaded.rows != nullptr) {
        free_path_list(&state->reloaded);
    }
    state->reloaded = fresh;
    state->list = &state->reloaded;
    index_list(state);
    return 0;
}

// Reads .patchignore again. A file that cannot be read keeps the patterns it had.
void reload_patterns(watch_state* state) {
    ignore_set patterns;
    std::string problem;
    if (load_ignore_patterns(nullptr, true, &patterns, &problem) == 0) {
        state->patterns = std::move(patterns);
    } else {
        print_error("patchmaker: %s\n", problem.c_str());
    }
}

// Says once that a new file no row names and no pattern covers is not packed, with the rows
// it was likely meant for.
void tell_new_file(watch_state* state, const std::string& path) {
    if (path_kind(path.c_str()) != path_other || !state->told.insert(path).second) {
        return; // gone again, a folder, or told already
    }
    const std::vector<uint32_t> rows = likely_rows(state->index, as_row(path), max_suggestions);
    std::string likely;
    for (const uint32_t row : rows) {
        likely += (likely.empty() ? "; perhaps meant for \"" : " or \"") +
                  std::string(state->list->rows[row]) + "\"";
    }
    print_error("patchmaker: %s is not packed: no listed path names it%s\n",
                printable_name(path).c_str(), likely.c_str());
}

// Whether `path` is a folder that a row lies in, letter case ignored.
bool holds_rows(const watch_state* state, const std::string& path) {
    const std::string folder = folded(as_row(path));
    size_t low = 0;
    size_t high = state->row_folders.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (state->row_folders[middle] < folder) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < state->row_folders.size() && state->row_folders[low] == folder;
}

// Whether a change to `path` (as wait_for_changes() reports it) must start a build.
bool starts_build(watch_state* state, const std::string& path) {
    const char* list_file = state->request->list_file;
    if (path == unknown_change) {
        state->is_list_changed = true;
        reload_patterns(state);
        return true;
    }
    if (state->list_folder == nullptr && path == list_file) {
        state->is_list_changed = true;
        return true;
    }
    const std::string folder = state->list_folder != nullptr ? state->list_folder : "";
    if (!folder.empty() && path.compare(0, folder.size() + 1, folder + "/") == 0) {
        state->is_list_changed = true;
        return true;
    }
    if (path.find('/') == std::string::npos &&
        (names_run_output(path) || is_fresh_output_name(path.c_str()))) {
        return false; // the run's own outputs, and a build's fresh files
    }
    if (path == ignore_file_name) {
        reload_patterns(state); // now, so that the changes after it are judged by it
        return true;
    }
    const std::string row = as_row(path);
    if (names_a_row(state->index, row) || holds_rows(state, path)) {
        return true; // a listed file starts a build whatever the patterns say
    }
    if (matching_pattern(&state->patterns, path) == nullptr) {
        tell_new_file(state, path);
    }
    return false;
}

// "patch000.dat is the previous build", or that there is none.
const char* what_stays() {
    return path_kind(patch_file_name) == path_other ? "; patch000.dat is the previous build"
                                                    : "; no patch000.dat was made";
}

// Builds once, and tells how it went. Returns 0 to go on watching, 1 to try again soon (the
// patch file is in use), -1 when standard output is closed.
int build(watch_state* state) {
    std::string problem;
    if (state->is_list_changed) {
        state->is_list_changed = false;
        if (reload_list(state, &problem) != 0) {
            print_error("patchmaker: build failed: %s%s\n", problem.c_str(), what_stays());
            show_status("patchmaker: build failed - see the window");
            return 0;
        }
    }
    build_report report{};
    report.number = ++state->build_count;
    const int64_t start = monotonic_ms();
    const int status = build_patch(state->list, state->list_folder, &report);
    const double seconds = static_cast<double>(monotonic_ms() - start) / 1000.0;
    if (status != 0 && report.is_in_use) {
        show_status("patchmaker: waiting - patch000.dat is in use");
        if (!state->is_in_use_told) {
            print_error("patchmaker: %s is in use (is the game running?); it will be replaced "
                        "when it is free\n",
                        patch_file_name);
            state->is_in_use_told = true;
        }
        return 1;
    }
    state->is_in_use_told = false;
    if (status != 0) {
        print_error("patchmaker: build failed: %s%s\n", report.reason.c_str(), what_stays());
        show_status("patchmaker: build failed - see the window");
        return 0;
    }
    char line[160];
    if (report.is_removed) {
        (void)std::snprintf(line, sizeof line, "Removed %s: no listed file is in this folder\n",
                            patch_file_name);
    } else {
        (void)std::snprintf(line, sizeof line, "Built %s: %u packed, %u copied in %.2f s\n",
                            patch_file_name, report.packed_count, report.copied_count, seconds);
    }
    char title[180];
    (void)std::snprintf(title, sizeof title, "patchmaker: %.*s",
                        static_cast<int>(std::strlen(line) - 1), line);
    show_status(title);
    return print_line(line) == 0 ? 0 : -1;
}

// Starts watching the working folder and the list, with the stat pass when the environment
// asks for it or the host's watcher cannot serve, which is then said once.
void start_watching(const watch_state* state, folder_watch* watch, bool force_stat) {
    const char* setting = std::getenv("PATCHMAKER_WATCH");
    const bool is_forced = setting != nullptr && std::strcmp(setting, "poll") == 0;
    std::vector<std::string> trees = {""};
    if (state->list_folder != nullptr) {
        trees.push_back(state->list_folder);
    }
    const std::string file = state->list_folder == nullptr ? state->request->list_file : "";
    std::string reason;
    (void)start_watch(watch, trees, file, is_forced || force_stat, &reason); // the stat pass
                                                                             // always starts
    if (!watch->is_native) {
        print_error("patchmaker: looking for changes every %.1f s by reading the folder: %s\n",
                    stat_pass_interval_ms / 1000.0,
                    is_forced ? "PATCHMAKER_WATCH=poll asks for it" : reason.c_str());
    }
}

// Waits for changes and builds after each, as the header says. Returns 0 when standard output
// is closed.
int watch_and_build(watch_state* state, int settle_ms) {
    folder_watch watch{};
    start_watching(state, &watch, false);
    int built = build(state);
    bool is_pending = false;
    int64_t due_ms = 0;
    std::vector<std::string> changed;
    while (built >= 0) {
        const int64_t now = monotonic_ms();
        const int timeout = is_pending   ? static_cast<int>(due_ms > now ? due_ms - now : 0)
                            : built == 1 ? in_use_retry_ms
                                         : -1;
        changed.clear();
        if (wait_for_changes(&watch, timeout, &changed) != 0) {
            stop_watch(&watch);
            start_watching(state, &watch, true);
            changed.push_back(unknown_change);
        }
        bool is_relevant = false;
        for (const std::string& path : changed) {
            is_relevant = starts_build(state, path) || is_relevant;
        }
        if (is_relevant) {
            is_pending = true;
            due_ms = monotonic_ms() + settle_ms;
        }
        if ((is_pending && monotonic_ms() >= due_ms) ||
            (!is_pending && built == 1 && timeout >= 0)) {
            is_pending = false;
            built = build(state);
        }
    }
    stop_watch(&watch);
    return 0;
}

} // namespace

int run_watch(const command* request, const path_list* list, const char* list_folder) {
    watch_state state{request, list_folder, list, {}, nullptr, {}, {}, false, false, {}, 0};
    int status = status_failed;
    try {
        index_list(&state);
        reload_patterns(&state);
        status = watch_and_build(&state, request->settle_ms);
    } catch (const std::bad_alloc&) {
        print_error("patchmaker: out of memory while watching the folder\n");
    }
    if (state.index != nullptr) {
        free_row_index(state.index);
    }
    if (state.reloaded.rows != nullptr) {
        free_path_list(&state.reloaded);
    }
    return status;
}
