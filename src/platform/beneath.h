#pragma once
// What lies inside the working directory: the one test that keeps a link in a mod folder from
// carrying a file from elsewhere into a patch, and the open that applies it.

#include <climits>
#include <cstddef>
#include <string>

#include "file_stamp.h"

// Whether the host's file system matches names ignoring letter case by itself (Windows), so
// that a table row is opened as it is spelled; where it does not (POSIX), a row whose letter
// case differs on disk must be searched for.
#if defined(_WIN32)
constexpr bool host_ignores_letter_case = true;
#else
constexpr bool host_ignores_letter_case = false;
#endif

// The size of the longest host path the system opens, its terminating NUL included.
#if defined(_WIN32)
constexpr size_t host_path_limit = 260; // MAX_PATH
#else
constexpr size_t host_path_limit = PATH_MAX;
#endif

// Opens the regular file at `path`, a host path relative to the working directory, read-only,
// and only when it lies inside the working directory: a symbolic link at any level that leads
// outside makes the open fail as if nothing were there. Links that stay inside are followed.
// Returns the handle, or -1 when there is no such file, it is not a regular file (a directory,
// a device), it cannot be opened for reading, or it lies outside. The caller owns the handle.
// - Windows: the file is opened, and refused when its final path (every link resolved) lies
//   outside the working directory.
// - POSIX: on Linux the kernel resolves the open beneath the working directory (openat2 with
//   RESOLVE_BENEATH). Where it cannot (an absolute link, one that climbs out, an older
//   kernel), the file is reached without being opened (O_PATH), its real path is compared with
//   the working directory's, and only a regular file inside is opened: a FIFO or device
//   elsewhere never is.
// When `final_path` is given and the host tells it (Windows), the file's final path relative
// to the working directory, as spelled on disk, goes there; POSIX leaves it as it is, `path`
// being that spelling already. When `stamp` is given, the opened file's stamp goes there, taken
// by the look that found it a regular file (all zero when Windows could not take it). The
// handle may be non-blocking: make_blocking() before reading it.
[[nodiscard]] int open_beneath(const char* path, std::string* final_path = nullptr,
                               file_stamp* stamp = nullptr);

// Whether `name` (as given on a command line) is a file inside the working directory; if so,
// its path relative to the working directory, as list_folder_files() gives it, goes to
// `relative`.
[[nodiscard]] bool lies_in_working_directory(const char* name, std::string* relative);
