#pragma once
// Raw I/O on the C runtime's integer handles, and the facts of the process that a run is sized
// by. Handles are the C runtime's integer descriptors; -1 means "not open". Every open is
// binary, so no byte is translated in either direction, and none restricts sharing with other
// processes. file_io_posix.cpp and file_io_win32.cpp hold each host's side; platform_common.cpp
// what reads the same on both.

#include <cstdint>
#include <string>
#include <utility>

// Origins for seek_fd.
constexpr int seek_from_start = 0;
constexpr int seek_from_current = 1;
constexpr int seek_from_end = 2;

// Prepares the process for a run: a standard descriptor that is closed is opened on the null
// device, so that no output can take its number; on POSIX a file-size limit must show as a
// failed write, not kill the process, and with glibc freed file buffers are reused for the next
// file rather than cached beside it, so that the largest file alone sets the peak. Call once, first
// thing in main.
void prepare_process();

// Opens a file by its host path, read-only, wherever it lies. Returns the handle, or -1 when
// there is no such file, it is not a regular file or it cannot be opened for reading. The
// caller owns the handle.
[[nodiscard]] int open_input(const char* name);

// Makes a handle from open_beneath() block on reads, as every other input handle does: it is
// opened non-blocking so that a FIFO at a listed path cannot hold the open up, and only a
// handle that is going to be read needs the flag cleared. Nothing to do on Windows.
void make_blocking(int fd);

// What stands at a name that did not open as a file, for a message that says why.
constexpr int path_absent = 0; // nothing of that name, or a folder on the way is missing
constexpr int path_folder = 1;
constexpr int path_other = 2; // something that cannot be opened, or not as a regular file
[[nodiscard]] int path_kind(const char* name);

// What a file or folder is, whatever path reached it: two paths lead to one file exactly when
// their identities are equal. POSIX: the device and inode numbers (st_dev, st_ino); Windows:
// the volume serial number and the file index.
struct file_identity {
    uint64_t device;
    uint64_t file;
};

inline bool is_same_file(const file_identity& a, const file_identity& b) {
    return a.device == b.device && a.file == b.file;
}

// An identity as the key of an ordered container of files or folders known by what they are.
using identity_key = std::pair<uint64_t, uint64_t>;

inline identity_key key_of(const file_identity& id) {
    return {id.device, id.file};
}

// The identity of the file or folder open as `fd`. Returns 0, or -1.
[[nodiscard]] int identify_fd(int fd, file_identity* id);

// The identity of the file or folder at `name`, following links. Returns 0, or -1 when nothing
// is there or it cannot be reached.
[[nodiscard]] int identify_path(const char* name, file_identity* id);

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

// As read_fd(), from byte `offset` of the file, without using or moving the handle's position:
// several threads may read one file this way through handles that share a position.
[[nodiscard]] int64_t read_at(int fd, void* buffer, uint64_t size, uint64_t offset);

// Appends `size` bytes of the file open as `from`, starting at byte `offset` (its position is
// neither used nor moved), to `to` at its position: in the kernel where it can (Linux's
// copy_file_range), else read and written through a buffer of its own. Returns the number of
// bytes appended: less than `size` when `from` ended early or `to` took no more; -1 when the
// first call failed or no buffer could be had.
[[nodiscard]] int64_t copy_range(int from, uint64_t offset, int to, uint64_t size);

// copy_range() for the bytes from `done` on, through a buffer of at most 1 MiB: what each host
// does where the kernel cannot copy. Returns as copy_range(), counting `done` in.
[[nodiscard]] int64_t copy_through_buffer(int from, uint64_t offset, int to, uint64_t size,
                                          uint64_t done);

// Writes all `size` bytes, calling the host as often as needed. Returns the number of bytes
// written (less than `size` only when the device took no more), or -1 when a write call failed
// before any byte was written.
[[nodiscard]] int64_t write_fd(int fd, const void* buffer, uint64_t size);

// Moves the file position; returns the new position from the start, or -1.
int64_t seek_fd(int fd, int64_t offset, int origin);

// The processors this process may run on: on Linux its CPU affinity mask (what nproc
// reports), on Windows the active processors. At least 1.
[[nodiscard]] int count_processors();

// The handles this process may hold open at once: on POSIX the soft RLIMIT_NOFILE, on Windows
// the C runtime's limit on descriptors. At least 1.
[[nodiscard]] int count_handle_limit();

// Fills `size` bytes with random bytes from the system (getrandom or /dev/urandom on POSIX,
// rand_s on Windows). Returns 0, or -1.
[[nodiscard]] int random_bytes(void* buffer, size_t size);

// 64 bits from random_bytes(), to key a hash of names that came from outside. Should the
// system give none, a value that still differs from run to run (the time and where the
// process's stack lies mixed).
[[nodiscard]] uint64_t random_key();

// Closes a handle; returns 0 or -1.
int close_fd(int fd);

// Removes a file by name, relative to the working directory; returns 0 or -1.
int remove_file(const char* name);

// printf to standard output, written at once, so that an announcement shows before the slow
// work that follows it and a piped transcript matches a console one byte for byte; only the
// pieces of a gathered line (gather_line()) may wait. A write that fails (a full disk, a pipe
// whose reader has gone) is ignored: a run's outcome never depends on its transcript.
void print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Watch mode keeps each build's transcript off standard output: while quiet, print() writes
// nothing and keeps the last line it was given that holds more than blanks, which tells what
// a failed build was doing ("Adding \"data\\AI.TXT\" Error"). Turning it on forgets that line.
void quiet_transcript(bool is_quiet);

// The line quiet_transcript() kept, without its line end; "" when there is none.
[[nodiscard]] const char* last_transcript_line();

// Writes a line that stands alone (watch mode's line a build) to standard output and flushes
// it at once. Returns 0, or -1 when it could not be written (the reader has gone).
[[nodiscard]] int print_line(const char* line);

// printf to standard error, then flush, after writing out what of the transcript waits: what
// the newer forms say beside the transcript (errors about the command line or the list,
// notices). The seed command lines never call it.
void print_error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Lets lines with no slow work in them wait in memory instead of costing a write for each
// piece (see gather_line()), and has an interrupt that ends the process write out what waits
// first. Call once, first thing, before anything is printed; patchmaker does, patchinfo does
// not. Windows holds nothing: its console handler runs beside the main flow, not instead of it.
void hold_transcript();

// Begins a line of the transcript that has no slow work in it (a copied entry's): until
// end_line(), print() holds its pieces. Only after hold_transcript().
void gather_line();

// Ends a gathered line. On a terminal it is written now, in one piece. Elsewhere (a file, a
// pipe) it waits with the lines gathered before it, and all go out in one write with the next
// text printed outside a gathered line, before anything goes to standard error, when the
// buffer is full, by flush_transcript(), or on an interrupt.
void end_line();

// Writes out whatever of the transcript waits. Call before the process ends.
void flush_transcript();

// Whether standard error is a terminal, where progress may be shown.
[[nodiscard]] bool error_is_terminal();

// Whether standard output is a terminal: progress then goes beside the transcript's line, and
// otherwise on a line of its own that names the file.
[[nodiscard]] bool output_is_terminal();

// The width in columns of the terminal (on Windows the console window) that standard error
// shows on; 0 when it is none or does not say.
[[nodiscard]] int error_columns();
