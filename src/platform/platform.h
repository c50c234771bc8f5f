#pragma once
// The host services the tool uses, and nothing more. Exactly one of platform_posix.cpp and
// platform_win32.cpp is compiled into a build; no other file under src/ knows the host.
//
// Handles are the C runtime's integer descriptors; -1 means "not open". Every open is binary,
// so no byte is translated in either direction, and none restricts sharing with other
// processes.

#include <cstdint>

// Origins for seek_fd.
constexpr int seek_from_start = 0;
constexpr int seek_from_current = 1;
constexpr int seek_from_end = 2;

// Prepares the process for a run: on POSIX a file-size limit must show as a failed write, not
// kill the process, and with glibc freed file buffers are reused for the next file rather than
// cached beside it, so that the largest file alone sets the peak. Call once, first thing in main.
void prepare_process();

// Opens the file that a table row names, relative to the working directory, read-only.
// Returns the handle, or -1 when there is no such file, it is not a regular file (a directory,
// a device) or it cannot be opened for reading. The caller owns the handle.
//
// How a row becomes a host path:
// - Windows: the row is handed to the system unchanged; it resolves the backslashes and
//   ignores letter case itself.
// - POSIX: each backslash becomes '/', and the exact spelling is tried first. When no such
//   name exists, each component is matched ignoring ASCII letter case against the listing of
//   its directory; where several names match, the one spelled exactly like the row wins, else
//   the first in byte order. Each directory is listed at most once until forget_listings().
[[nodiscard]] int open_row(const char* row);

// Opens a file by its host path, read-only. Returns the handle, or -1 when there is no such
// file, it is not a regular file or it cannot be opened for reading. The caller owns the handle.
[[nodiscard]] int open_input(const char* name);

// Drops the directory listings that open_row() has cached (POSIX); a no-op on Windows.
void forget_listings();

// Creates `name` in the working directory for reading and writing, or truncates it when it
// exists. A new file gets read and write permission for the owner (on POSIX 0666 less the
// umask). Returns the handle, or -1. The caller owns the handle.
[[nodiscard]] int create_output(const char* name);

// Creates `name` for writing, failing when anything of that name exists, a symbolic link
// included, so that nothing but a new file is ever opened. Permissions as for create_output().
// Returns the handle, or -1. The caller owns the handle.
[[nodiscard]] int create_new(const char* name);

// Gives the closed file `from` the name `to` in one step, replacing a file of that name, so that
// `to` names the old file or the new one and never a mix; other hard links to the old file keep
// its bytes. Both names must be in one folder. Windows: MoveFileEx with
// MOVEFILE_REPLACE_EXISTING. Returns 0, or -1 with both files as they were.
[[nodiscard]] int replace_file(const char* from, const char* to);

// Reads up to `size` bytes, calling the host as often as needed, and stops early only at the
// end of the file. Returns the number of bytes read, or -1 when a read call failed.
[[nodiscard]] int64_t read_fd(int fd, void* buffer, uint64_t size);

// Writes all `size` bytes, calling the host as often as needed. Returns the number of bytes
// written (less than `size` only when the device took no more), or -1 when a write call failed
// before any byte was written.
[[nodiscard]] int64_t write_fd(int fd, const void* buffer, uint64_t size);

// Moves the file position; returns the new position from the start, or -1.
int64_t seek_fd(int fd, int64_t offset, int origin);

// Closes a handle; returns 0 or -1.
int close_fd(int fd);

// Removes a file by name, relative to the working directory; returns 0 or -1.
int remove_file(const char* name);

// printf to standard output, then flush, so that an announcement shows before the slow work
// that follows it and a piped transcript matches a console one byte for byte.
void print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Interrupt clean-up. Once an output is guarded, an interrupt (Ctrl-C, SIGTERM, a console
// close) removes it before the process ends, so that no half-written output is left where the
// game would load it; the process then ends as the interrupt would have ended it. `slot` is 0
// or 1, `name` must stay valid while guarded, and `fd` is the output's open handle (Windows
// must close it before the file can be removed).
void guard_output(int slot, const char* name, int fd);

// Stops guarding both slots: the outputs are final or already dealt with.
void release_outputs();
