#pragma once
// A folder's names and its identity: what a search that matches names ignoring letter case
// needs of the host, one folder at a time.

#include <string>
#include <vector>

#include "file_io.h"

// The identity of the folder at the host path `path`, following links. Returns 0, or -1 when
// no folder stands there or it cannot be reached.
[[nodiscard]] int identify_folder(const char* path, file_identity* id);

// Appends the names that the folder at the host path `path` holds, but "." and "..", to
// `names`, in the host's order. A folder whose names cannot be read adds none. Returns 0, or
// -1 when memory was refused on the way: `names` is then empty, since a listing in part would
// show a folder as other than it is.
[[nodiscard]] int list_folder_names(const char* path, std::vector<std::string>* names);
