#pragma once
// Check mode (--check): what a run would pack from the working folder, and every file there
// that it would leave out, with the rows those files were likely meant for. It creates,
// changes and removes nothing.

#include <cstddef>

#include "path_list.h"

// Probes every row of `list` as a run does and prints, in list order, each row that a run
// would pack with its size and, where it differs from the row, the path it was found at. Then
// prints, in byte order of their paths, every regular file under the working folder that no
// row reaches (with the rows it was likely meant for), every symbolic link that leads outside
// the folder or nowhere, and every folder that cannot be read; then a summary line.
// `own_files` names the files a run itself writes in the working folder, and `list_file` the
// list given with --paths (nullptr for none): neither counts as left out.
// Returns 0 when nothing would be left out, 1 when something would.
[[nodiscard]] int check_folder(const path_list* list, const char* list_file,
                               const char* const* own_files, size_t own_file_count);
