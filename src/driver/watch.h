#pragma once
// Watch mode: the patch follows every save. It builds as `--paths LIST` would, then waits for
// a change to the folder, the list or .patchignore and builds again, until a signal (Ctrl-C,
// SIGTERM, a console closed) ends the process as that signal ends a process; a build under
// way then leaves nothing of itself behind.
//
// The settle rule: a build starts once the folder has been quiet for the settle time; a
// change during a build makes one more build after it, never a queue of them. Changes to the
// run's own outputs and fresh files, and to files that an ignore pattern matches and no row
// names, start no build; a file no row names and no pattern covers starts none either, but is
// told once on standard error with the row it was likely meant for. A listed file, a folder
// that may hold one, the list and .patchignore always start one.

#include "command_line.h"
#include "path_list.h"

// Runs watch mode for `request` on `list`, the rows already loaded (and told of) from
// request->list_file, whose folder is `list_folder` for --paths DIR (nullptr for a list file).
// The list stays the caller's; a changed list is read again here. Standard output gets one
// line a build, standard error everything else as "patchmaker: MESSAGE". Returns only when
// standard output can no longer be written (0) or memory ran out (status_failed); a signal
// ends the process instead.
[[nodiscard]] int run_watch(const command* request, const path_list* list, const char* list_folder);
