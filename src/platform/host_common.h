#pragma once
// What each host's files give platform_common.cpp, where the part of a service that reads the
// same on every host is written once. No file outside src/platform includes this header.

#include <cstdint>
#include <string>
#include <vector>

#include "folder_handles.h"
#include "folder_scan.h"
#include "folder_watch.h"

// The system's reason for the host's error code `error` (errno on POSIX, GetLastError() on
// Windows), in the C runtime's words on both hosts.
std::string reason_text(int error);

// Adds what stands at `path`, a name that a listing of the working directory gave with `kind`
// (listing_*), to `entries`: a folder with everything below it, through scan_below()
// (folder_scan_*.cpp). Returns false when a listing below was refused memory.
bool scan_name(const std::string& path, int kind, std::vector<folder_entry>* entries,
               bool is_names_only);

// Adds what `folder` ("" = the working directory) holds, and everything below it, to `entries`,
// as list_folder_files() says (platform_common.cpp). Returns false when memory was refused
// while a folder was open, which is closed first; a refusal elsewhere is thrown as
// std::bad_alloc, with no handle open.
bool scan_below(const std::string& folder, std::vector<folder_entry>* entries, bool is_names_only);

// `root`, a folder the user named, without the separators that end it, where that leaves the
// same folder (folder_walk_*.cpp).
std::string walk_root(const char* root);

// "PATH: reason" for the host's error code `error`, as the walk of a user's folder tells what it
// could not read (folder_walk_*.cpp).
std::string walk_problem(const std::string& path, int error);

// Adds the file at `path` (relative to `root`), which a listing gave with `kind`, to `paths`; a
// folder with the files below it, through walk_below() (folder_walk_*.cpp). Returns 0, or -1
// with the problem.
int walk_name(const std::string& root, const std::string& path, int kind,
              std::vector<std::string>* paths, std::string* problem);

// Adds the files below `folder` (a path under `root`, "" = root itself) to `paths`
// (platform_common.cpp). Returns 0, or -1 with the problem; a refused allocation is thrown as
// std::bad_alloc, with no handle open.
int walk_below(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
               std::string* problem);

// The modification time of `path`, which a listing gave with `kind`, when it is a regular file
// (cache_folder_*.cpp).
bool file_modified(const std::string& path, int kind, int64_t* modified_ns);

// Readies `temp` for a file made in the folder open as `folder_fd`: no handle, no name, and the
// interrupt handler in place before the file exists (platform_common.cpp).
void start_temp(int folder_fd, temp_file* temp);

// What the stat pass of folder watching sees at `path`: the size and modification time of what
// a build would read there, through a link, and its identity; a folder is marked, and a link to
// one is not, so that the pass never leaves the tree (folder_watch_*.cpp). Returns false when
// nothing stands at `path`.
bool stamp_watched(const std::string& path, watched_stamp* stamp);

// Readies `watch` to watch `trees` and `file` with nothing known of them yet and nothing open
// (platform_common.cpp), as start_watch() begins on every host.
void reset_watch(folder_watch* watch, const std::vector<std::string>& trees,
                 const std::string& file);

// The stat pass's wait: sleeps until its next pass is due and takes it, adding what changed to
// `changed`, or sleeps `timeout_ms` alone when that comes first (-1 = no limit). Returns 0
// (platform_common.cpp).
int wait_for_stat_pass(folder_watch* watch, int timeout_ms, std::vector<std::string>* changed);
