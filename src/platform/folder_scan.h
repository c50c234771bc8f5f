#pragma once
// The scan of the working directory for the check mode: every file a patch could take, and
// what stands in the way of finding them.

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"

// The separator between folders in the host's paths, as list_folder_files() gives them. On
// POSIX a backslash is an ordinary character of a name (some unzip tools make such names from
// an archive made on Windows).
#if defined(_WIN32)
constexpr char host_separator = '\\';
#else
constexpr char host_separator = '/';
#endif

// One thing found under the working directory by list_folder_files().
constexpr int entry_file = 0;          // a regular file, or a link to one inside the folder
constexpr int entry_link_outside = 1;  // a symbolic link that leads outside the folder
constexpr int entry_link_nowhere = 2;  // a symbolic link that leads to nothing
constexpr int entry_closed_folder = 3; // a folder whose names cannot be read
constexpr int entry_unexaminable = 4;  // a name whose kind cannot be learnt: no permission to
                                       // search its folder, a path too long, a loop of links
struct folder_entry {
    std::string path;       // relative to the working directory, with the host's separators
    int kind;               // one of the entry_* kinds above
    uint64_t size;          // a file's size in bytes; 0 for the other kinds
    file_identity identity; // a file's (a link's: its target's); {0, 0} for the other kinds
    std::string reason;     // why an entry_closed_folder or entry_unexaminable could not be
                            // read: the system's text ("Permission denied"); else ""
};

// Lists everything under the working directory that a file of a patch could be: every
// regular file, in every folder below, and what stands in the way of finding them (links that
// leave the folder or lead nowhere, folders that cannot be read, names that cannot be
// examined). Nothing that could not be looked at is taken for absent: only a name that is gone
// by the time it is looked at (or a link whose target is missing) counts as nothing. Links to
// folders inside, the folder itself included (`self -> .`, `sub/up -> ..`), are not followed:
// what they hold is listed once, where it lies. Devices, FIFOs and sockets are left out. The
// order is the host's; sort it for a stable one.
// With `is_names_only`, a file or folder whose kind the listing itself tells (POSIX d_type) is
// not looked at on its own: such a file's size and identity are left 0, for a caller that
// needs its path alone (Windows' listing tells every kind).
// Returns 0, or -1 when memory was refused on the way (entries is then empty: a listing in part
// would show a folder as other than it is).
[[nodiscard]] int list_folder_files(std::vector<folder_entry>* entries, bool is_names_only = false);
