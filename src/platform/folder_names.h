#pragma once
// A folder's names and its identity: what a search that matches names ignoring letter case
// needs of the host, one folder at a time.

#include <string>
#include <vector>

#include "file_io.h"

// The identity of the folder at the host path `path`, following links. Returns 0, or -1 when
// no folder stands there or it cannot be reached.
[[nodiscard]] int identify_folder(const char* path, file_identity* id);

// What a folder's listing says a name is, where the host tells it without a further look:
// POSIX from the entry's type, which some file systems leave unknown; Windows from the find
// data's attributes.
constexpr int listing_unknown = 0;     // not told: look at the name to learn it
constexpr int listing_file = 1;        // a regular file
constexpr int listing_folder = 2;      // a folder
constexpr int listing_link = 3;        // a symbolic link (on Windows, any reparse point) ...
constexpr int listing_folder_link = 4; // ... that Windows marks as a folder: a link to a folder
                                       // or a junction (POSIX never tells this apart)
constexpr int listing_other = 5;       // a device, FIFO or socket

struct listed_name {
    std::string name;
    int kind; // one of the listed_* kinds above
};

// read_folder()'s status when memory was refused while the folder was open.
constexpr int folder_refused_memory = -2;

// Reads the names that the folder at the host path `path` holds, but "." and "..", into `names`
// (emptied first), in the host's order, each with what the listing tells of its kind. This is
// the one place a folder's handle is held while memory is asked for: a refusal closes it first.
// Returns 0; -1 when the folder cannot be opened or read to its end, with the host's code for
// why in `error` (errno on POSIX, GetLastError() on Windows); or folder_refused_memory. On
// failure `names` is empty, since a listing in part would show a folder as other than it is.
[[nodiscard]] int read_folder(const char* path, std::vector<listed_name>* names, int* error);
