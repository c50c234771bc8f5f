#pragma once
// Finding the file that a table row names below the working directory, whatever its letter
// case on disk, and the folder listings that the search keeps between rows.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "file_stamp.h"

// What open_row() keeps between the rows of one walk of a list: the listing of each folder it
// searched, read once, and the working folder's identity. Its owner, the walk that probes the
// rows (a run, a check), holds one for the walk's length and hands it to each open_row(); the
// listings go with it, so that a later walk sees the folders as they are then. Its fields are
// open_row()'s own. Nothing is kept where the host ignores letter case itself.
struct row_lookup {
    // Each folder's names by the folder's identity, as pairs of the name folded and the name,
    // sorted: all spellings of one name ignoring case stand together.
    std::map<identity_key, std::vector<std::pair<std::string, std::string>>> listings;
    file_identity working_identity{};    // the working folder's, read once, since "." names one
                                         // folder until a chdir
    bool knows_working_identity = false; // false = working_identity not read yet
    // The folder identified last at each depth below the working folder (index 0: one
    // component), as its host path and identity; empty until a search went below it. Rows in
    // table order share their folders with the rows before them, so an absent row's folders
    // are known without a look at the disk, and one per depth keeps this as small as a row is
    // deep. Like the listings, it holds the folders as the walk first saw them.
    std::vector<std::pair<std::string, identity_key>> recent_folders;
};

// open_row()'s answer when the heap refused memory while it looked for the file (where the
// host does not ignore letter case itself: for the folder listings and the search of a row
// whose letter case differs on disk). No handle is left open and no listing read in part is
// kept, so the same row may be asked again.
constexpr int open_refused_memory = -2;

// Tells on standard error that the lookup of `row` was refused memory, for a walk that ends on
// it (open_row() gave open_refused_memory).
void tell_lookup_refused(const char* row);

// Opens the file that a table row names, relative to the working directory, read-only.
// Returns the handle, or -1 when there is no such file, it is not a regular file (a directory,
// a device), it cannot be opened for reading, or a symbolic link on the way leads outside the
// working directory, or open_refused_memory. The caller owns the handle.
//
// How a row becomes a host path:
// - Windows: the row is handed to the system unchanged; it resolves the backslashes and
//   ignores letter case itself. A file whose final path lies outside the working directory
//   is refused.
// - POSIX: each backslash becomes '/', and the exact spelling is tried first. When it gives
//   no regular file, each component is matched ignoring ASCII letter case against the listing
//   of its directory: the name spelled exactly like the row first, then the other matching
//   names in byte order, going back to the next candidate whenever one leads to no regular
//   file that opens. The first regular file found is the one opened. Each directory is listed
//   at most once in a lookup, known by its identity (device and inode) whatever
//   path reached it, and within one row no directory is searched twice for the same
//   component, so links that lead back (`a -> .`, `A -> .`) cost one pass per level, not one
//   per path. Every open goes through open_beneath(), so the file is only ever one inside the
//   working directory (see there how each host makes sure).
//
// When `found_at` is given, the host path that was opened, relative to the working directory,
// is stored there: the row's own spelling, or the spelling on disk where letter case differs.
// When `stamp` is given, the opened file's stamp goes there (see open_beneath()), so that the
// caller need not look at the file again. The handle may be non-blocking: make_blocking()
// before reading it.
[[nodiscard]] int open_row(row_lookup* lookup, const char* row, std::string* found_at = nullptr,
                           file_stamp* stamp = nullptr);
