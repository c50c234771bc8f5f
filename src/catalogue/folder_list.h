#pragma once
// A path list made from a folder (--paths DIR): every regular file below DIR, such as an
// unpacked copy of the game's data, becomes a row, relative to DIR, with backslashes between
// its components. So the list of one's own copy of the game is one command, with nothing to
// count or cut by hand, on every host.
//
// The rows are ordered as the built-in table is: byte by byte with ASCII capitals made small
// (so `_` and `\` sort below the letters), and rows equal that way by their own bytes. The
// order is the same on every host and every file system, whatever order the folder lists.
// Files at the top of DIR named like the run's own outputs (in any letter case) are no rows:
// they are what an earlier run left there. Every other file is a row; the rows then pass the
// rules of any list, and a file whose name breaks one stops the load, named by its path.

#include <cstddef>
#include <string>

#include "path_list.h"

// Makes a list of the files below the folder `folder`, skipping those at its top named like
// one of `skipped` (letter case ignored). Returns 0 with `list` owning its rows
// (free_path_list() gives them back); -1 with `problem` set, such as
// "game/data/con.txt: \"data\\con.txt\" has the component \"con.txt\", a device name on
// Windows" or "game: holds no files". Prints nothing.
[[nodiscard]] int load_folder_list(const char* folder, const char* const* skipped,
                                   size_t skipped_count, path_list* list, std::string* problem);
