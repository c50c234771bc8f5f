#pragma once
// The walk of a folder the user names, for building a path list from it.

#include <string>
#include <vector>

// Lists every regular file below the folder `root`, a host path the user gave, such as an
// unpacked copy of a game's data: paths relative to `root` with '/' between their components
// on every host (so a '\\' in one is part of a name, which only POSIX allows), in the host's
// order (sort them for a stable one). Symbolic links to files are followed; links to
// folders are not, so that no folder is listed twice and no loop is walked. Everything else
// (devices, FIFOs, sockets, dangling links) is left out. Returns 0, or -1 with `problem` set
// to what could not be read and why ("data/sound: Permission denied"), since a list with a
// folder missing would be a wrong list.
[[nodiscard]] int list_files_below(const char* root, std::vector<std::string>* paths,
                                   std::string* problem);
