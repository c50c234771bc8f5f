#pragma once
// What the Windows files of the host layer share among themselves, the system's headers
// included: each of them includes this header for <windows.h> and the C runtime's handles. No
// file outside src/platform includes it.

#include <cstdint>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX // keeps std::min usable; libstdc++ on MinGW defines it already
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "file_io.h"

constexpr DWORD max_final_path = 4 * MAX_PATH;

// The system's handle behind the descriptor `fd`.
HANDLE handle_of(int fd);

// The errno value nearest to a system error, for the messages that quote the C runtime's text.
int errno_of(DWORD error);

// Sets errno from GetLastError() and returns -1.
int fail_with_last_error();

// Wraps an open handle in a descriptor opened with `flags`, or closes it (errno EMFILE).
int descriptor_of(HANDLE handle, int flags);

// The identity of the file that `info` describes.
file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info);

// A file time in nanoseconds since 1970.
int64_t nanoseconds_of(FILETIME time);

// Whether a failed open found nothing there, rather than being kept from looking.
bool found_nothing(DWORD error);

// Opens `name` without access to its data, following links, only to learn where it leads.
HANDLE open_to_locate(const char* name);

// The final path (every link resolved) of an open handle into `path`; returns its length, or 0.
DWORD final_path(HANDLE handle, char (&path)[max_final_path]);

// Whether the file open as `handle` lies inside the working directory, by the final paths of
// both, so that a link in a mod folder cannot carry a file from elsewhere into a patch. Its
// final path below the working directory goes to `relative` when given. With `may_be_itself`,
// the working directory itself counts as inside too (for a link or junction to a folder).
bool lies_beneath_working_directory(HANDLE handle, std::string* relative = nullptr,
                                    bool may_be_itself = false);

// Marks the file open as `handle` for deletion when its last handle closes, or clears the mark.
bool set_delete_on_close(HANDLE handle, bool is_deleted);

// Puts back the console's output code page that prepare_process() changed, if it did.
void restore_output_code_page();
