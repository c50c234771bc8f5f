#pragma once
// Listing mode: writes the list of paths (the built-in table, or a list given with --paths) to
// "FileList.txt" so that a user can see exactly which paths patch mode looks for, and edit it.

#include "output_names.h"
#include "path_list.h"

// Writes every row of `list`, in its order, each followed by CR LF, to "FileList.txt",
// replacing any file of that name. Prints "Creating file FileList.txt ... " and "OK\n", or
// "Error !!!" when the file cannot be created. Returns 0 when the whole list was written, -1
// when the file could not be created or a write failed part way (a message then says so and
// the shortened file stays behind).
[[nodiscard]] int write_file_list(const path_list* list);
