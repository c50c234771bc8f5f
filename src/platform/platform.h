#pragma once
// The host services the tool uses, and nothing more. Exactly one of platform_posix.cpp and
// platform_win32.cpp is compiled into a build; no other file under src/ knows the host.
//
// Handles are the C runtime's integer descriptors; -1 means "not open". Every open is binary,
// so no byte is translated in either direction, and none restricts sharing with other
// processes.

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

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

// open_row()'s answer when the heap refused memory while it looked for the file (on POSIX, for
// the folder listings and the search of a row whose letter case differs on disk). No handle is
// left open and no listing read in part is kept, so the same row may be asked again.
constexpr int open_refused_memory = -2;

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
//   at most once until forget_listings(), known by its identity (device and inode) whatever
//   path reached it, and within one row no directory is searched twice for the same
//   component, so links that lead back (`a -> .`, `A -> .`) cost one pass per level, not one
//   per path. On Linux the kernel resolves every open beneath the working directory (openat2
//   with RESOLVE_BENEATH). Where it cannot (an absolute link, one that climbs out, an older
//   kernel), the file is reached without being opened (O_PATH), its real path is compared with
//   the working directory's, and only a regular file inside is opened: a FIFO or device
//   elsewhere never is.
//
// When `found_at` is given, the host path that was opened, relative to the working directory,
// is stored there: the row's own spelling, or the spelling on disk where letter case differs.
[[nodiscard]] int open_row(const char* row, std::string* found_at = nullptr);

// Opens a file by its host path, read-only, wherever it lies. Returns the handle, or -1 when
// there is no such file, it is not a regular file or it cannot be opened for reading. The
// caller owns the handle.
[[nodiscard]] int open_input(const char* name);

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

// The identity of the file or folder open as `fd`. Returns 0, or -1.
[[nodiscard]] int identify_fd(int fd, file_identity* id);

// The identity of the file or folder at `name`, following links. Returns 0, or -1 when nothing
// is there or it cannot be reached.
[[nodiscard]] int identify_path(const char* name, file_identity* id);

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
// Returns 0, or -1 when memory was refused on the way (entries is then empty: a listing in part
// would show a folder as other than it is).
[[nodiscard]] int list_folder_files(std::vector<folder_entry>* entries);

// Whether `name` (as given on a command line) is a file inside the working directory; if so,
// its path relative to the working directory, as list_folder_files() gives it, goes to
// `relative`.
[[nodiscard]] bool lies_in_working_directory(const char* name, std::string* relative);

// Drops the directory listings that open_row() has cached (POSIX); a no-op on Windows.
void forget_listings();

// One output file of a run: the run's record holds one of these for each output, and the
// calls below keep its handle and the interrupt clean-up's view of it together.
struct output_file {
    const char* name; // the file's name in the working directory; fixed for the run
    int fd;           // its handle while this run holds it; -1 = not open (not yet created,
                      // or closed or removed)
};

// Creates output->name in the working directory for reading and writing, held by this run
// alone until remove_output() or close_output(): on POSIX an exclusive advisory lock (flock),
// on Windows a handle that shares nothing. An existing file is emptied only once it is held.
// The output is guarded against interrupts (see below) from before its first change: a new
// file from before it is made, an old one from before it is emptied, so that an interrupt
// during the creation leaves no output behind, and an old file is either untouched or removed,
// never cut short. Fails (-1) when the name is a symbolic link (on Windows any reparse point)
// or anything but a regular file, when another run holds it, or when it cannot be opened for
// writing; the output is then not guarded. An existing file with other hard links is not
// emptied: the name gets a new file, and the other names keep their bytes. A new file gets
// read and write permission for the owner (on POSIX 0666 less the umask). Returns 0 and sets
// output->fd, or returns -1.
[[nodiscard]] int create_output(output_file* output);

// Whether an output named `name` in the working directory could be replaced by a new file:
// 0 when nothing has that name, or a regular file does that opens for writing; -1 when a
// symbolic link (on Windows any reparse point), a folder or anything else stands there, or the
// file may not be written. Changes nothing.
[[nodiscard]] int check_output(const char* name);

// Closes an output and keeps the file; output->fd becomes -1. Returns the close's status.
int close_output(output_file* output);

// Removes an output and closes its handle, in the order that keeps another run from taking the
// name in between, and stops guarding it; output->fd becomes -1. Returns 0 when the name is
// gone, -1 when the file stays behind.
[[nodiscard]] int remove_output(output_file* output);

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

// 64 bits from the system's randomness (getentropy on POSIX, rand_s on Windows), to key a hash
// of names that came from outside. Should the system give none, a value that still differs from
// run to run (the time and the process id mixed).
[[nodiscard]] uint64_t random_key();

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

// printf to standard error, then flush: what the newer forms say beside the transcript
// (errors about the command line or the list, notices). The seed command lines never call it.
void print_error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A worker thread: what it runs, and the host's handle once started. The record must stay
// where it is from start_thread() until join_thread() returns.
struct worker_thread {
    void (*run)(void* argument); // the thread's whole work; set by the caller
    void* argument;              // handed to run; set by the caller
    uintptr_t handle;            // the host's id of the thread; set by start_thread()
    void* stack;                 // the stack's mapping, where the host lets us make it; set by
    size_t stack_bytes;          // start_thread(), given back by join_thread()
};

// Starts thread->run(thread->argument) on a new thread whose stack is `stack_size` bytes (at
// least the host's minimum). On POSIX the thread starts with every signal blocked, so that
// signals are handled on the main thread alone. Returns 0, or -1 when the host refused the
// thread (nothing was started).
[[nodiscard]] int start_thread(worker_thread* thread, uint32_t stack_size);

// Waits for a started thread to end and lets its resources go.
void join_thread(worker_thread* thread);

// Maps `size` bytes of fresh, zeroed memory straight from the system, outside the heap, so
// that unmap_memory() gives the address space back at once instead of leaving a hole in the
// heap that a later, larger block cannot use. Returns nullptr when refused.
[[nodiscard]] void* map_memory(uint64_t size);

// Gives back what map_memory() mapped; `size` as asked for.
void unmap_memory(void* block, uint64_t size);

// Whether standard error is a terminal, where progress may be shown.
[[nodiscard]] bool error_is_terminal();

// Interrupt clean-up. Once create_output() has guarded an output, an interrupt removes it
// before the process ends: on POSIX every catchable signal whose default action ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, ...) unless the process was
// started with it ignored or something else handles it; on Windows Ctrl-C, Ctrl-Break and a
// console close. No half-written output is then left where the game would load it, and the
// process ends as the interrupt would have ended it. At most two outputs are guarded at a
// time; `output` must stay valid while guarded (Windows closes output->fd before it removes
// the file). Only the main thread guards and releases; on POSIX the handler runs there alone,
// since worker threads block every signal.

// Stops guarding both slots: the outputs are final or already dealt with.
void release_outputs();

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

// ---- What a re-run needs to know of the files it met before --------------------------------
//
// A run of the newer forms keeps a record of the patch it made, so that the next run can copy
// the entries of the files that have not changed since. These calls tell a file by what it is
// and when it last changed, as precisely as the host keeps it.

// A file's size, its times at full precision, and its identity.
struct file_stamp {
    uint64_t size;
    int64_t modified_ns; // last change of its bytes, in nanoseconds since 1970 (POSIX st_mtim;
                         // Windows LastWriteTime)
    int64_t changed_ns;  // last change of its bytes or of what the system keeps of it (POSIX
                         // st_ctim; Windows ChangeTime), which no program can set back
    uint64_t device;     // POSIX st_dev; Windows the volume's serial number
    uint64_t file;       // POSIX st_ino; Windows the file index
};

// The stamp of the open file `fd`. Returns 0, or -1.
[[nodiscard]] int stamp_fd(int fd, file_stamp* stamp);

// The clock that file times are kept by, in nanoseconds since 1970.
[[nodiscard]] int64_t now_ns();

// The folder for this user's cache of the tool: PATCHMAKER_CACHE_DIR when it is set (for a
// cache elsewhere, and for tests, since Wine sets LOCALAPPDATA itself), else
// $XDG_CACHE_HOME/patchmaker, else $HOME/.cache/patchmaker (POSIX);
// %LOCALAPPDATA%\\patchmaker (Windows). "" when the environment names none. The folder is not
// made here.
[[nodiscard]] std::string cache_folder();

// Makes the folder `path` and those above it that are missing (POSIX 0700, the cache being
// the user's own). Returns 0 when it exists afterwards, else -1.
[[nodiscard]] int make_folders(const std::string& path);

// Fills `size` bytes with random bytes from the system. Returns 0, or -1.
[[nodiscard]] int random_bytes(void* buffer, size_t size);

// Opens the file that `fd` is open on once more, read-only, even when its name is gone (Linux:
// through /proc/self/fd, with a position of its own; Windows: a duplicate of the handle, whose
// position is shared, so it is read with read_at()). Returns the new handle, or -1 where that
// cannot be done. The caller owns the handle.
[[nodiscard]] int reopen_for_reading(int fd);

// Frees the name of an output that a run is about to replace while keeping its bytes readable
// through `fd` (open read-only on that file) until the handle is closed: POSIX takes the run's
// lock on it (failing when another run holds it) and removes the name. Windows marks the file
// for deletion when its last handle closes (which a crash closes too), renames it aside within
// its folder, and makes `fd` one of those handles. Returns 0, or -1 with the name as it was.
[[nodiscard]] int detach_output(const char* name, int fd);

// Whether detach_output() can succeed on this host at all: where it cannot, re-runs keep no
// record, so that nothing promises a copy that no run makes.
constexpr bool can_detach_outputs = true;

// The files directly in `folder`, with their modification times: for pruning old records.
struct folder_file {
    std::string name;
    int64_t modified_ns;
};
void list_folder(const std::string& folder, std::vector<folder_file>* files);

// ---- Writing below a folder named by an outsider's file -----------------------------------
//
// patchinfo writes a patch file's entries below DIR. Every name below DIR comes from the file,
// so each step is taken relative to a folder handle that is already open, never by a path
// resolved again: a folder on the way that another process swaps for a link meanwhile cannot
// lead the writes elsewhere. Folder handles are the same integer handles as files'; on Windows
// a folder handle shares reading and writing but not deletion, so while it is held nobody can
// rename or remove that folder. Calls that fail return -1 with errno saying why, for messages
// (Windows sets the errno value nearest to the system's error).

// What stands at a name in a folder, without following a link.
constexpr int at_absent = 0;
constexpr int at_file = 1; // a regular file
constexpr int at_folder = 2;
constexpr int at_link = 3; // a symbolic link; on Windows any reparse point (a junction too)
constexpr int at_fifo = 4;
constexpr int at_device = 5;
constexpr int at_socket = 6;
constexpr int at_other = 7;

// Opens the folder `name`, a host path that the user gave, following links on the way: that
// much is the user's own choice. Returns the handle, or -1. The caller owns the handle.
[[nodiscard]] int open_folder(const char* name);

// Opens the folder `name`, one component, inside the open folder `folder_fd`. Fails when no
// folder stands there or a link does (POSIX: O_NOFOLLOW | O_DIRECTORY; Windows: the folder is
// opened as a reparse point and refused as one). Returns the handle, or -1. The caller owns it.
[[nodiscard]] int open_folder_at(int folder_fd, const char* name);

// What stands at `name`, one component, inside `folder_fd`: one of the at_* kinds, or -1.
[[nodiscard]] int kind_at(int folder_fd, const char* name);

// Creates the folder `name` inside `folder_fd` (POSIX: 0777 less the umask). Returns 0 or -1;
// errno EEXIST when anything of that name is there.
[[nodiscard]] int make_folder_at(int folder_fd, const char* name);

// Removes the folder `name` inside `folder_fd` when it is empty. Returns 0 or -1.
int remove_folder_at(int folder_fd, const char* name);

// A new file being written in a folder, to take a target's name once it is complete.
struct temp_file {
    int folder_fd;                  // the folder it lies in; the caller's handle, kept open
    int fd;                         // open for writing until close_temp(); -1 = closed
    char name[64];                  // its name in the folder once is_named is set
    volatile sig_atomic_t is_named; // 1 while the file has `name`; read by the signal handler
};

// Creates a new, empty file in `folder_fd` under a name that no entry of a patch can take,
// and guards it: a signal or console event that ends the process removes it first, as for
// create_output(). On Linux the file is made with O_TMPFILE and has no name until close_temp();
// elsewhere, and where the file system refuses O_TMPFILE, its name is ".patchinfo-", the
// process id, "-", 16 random hex digits and ".tmp", created only when nothing has that name and
// tried again with new digits when something has. Windows marks the file for deletion when its
// handle closes until rename_temp(). `temp` must stay valid until rename_temp() or
// discard_temp(). Returns 0 with temp->fd open for writing, or -1.
[[nodiscard]] int create_temp_at(int folder_fd, temp_file* temp);

// Makes the written bytes final: gives an O_TMPFILE file its fresh name in the folder and
// closes the handle (on Windows the handle stays open for the rename). Returns 0, or -1 when
// the last write failed, the file then removed and no longer guarded.
[[nodiscard]] int close_temp(temp_file* temp);

// Gives the closed temp file the name `name` inside its folder in one step, relative to the
// folder's handle. With `may_replace`, a file of that name is replaced, so that `name` names
// the old file or the new one and never a mix; other hard links to the old file keep its bytes.
// Without it, the step fails (errno EEXIST) when anything has that name by then, so that a file
// that appeared after the caller looked is never replaced. POSIX: renameat, or renameat2 with
// RENAME_NOREPLACE, and where the file system refuses that flag (EINVAL, ENOSYS), a hard link
// to the name, which never replaces one either, then the temp name's removal; Windows: the
// native rename (NtSetInformationFile, FileRenameInformation) with ReplaceIfExists set to
// `may_replace`. The file is no longer guarded afterwards. Returns 0, or -1 with the temp file
// removed and whatever has the name as it was.
[[nodiscard]] int rename_temp(temp_file* temp, const char* name, bool may_replace);

// Closes and removes a temp file that will not be used, and stops guarding it.
void discard_temp(temp_file* temp);

// Test seam: makes the temp file functions take the paths that the test machine's file
// systems never take, so that those paths' clean-up is tested as well. Product code never
// sets it; all false means nothing is forced. Windows has one path only and ignores it.
struct temp_faults {
    bool refuse_unnamed;          // create_temp_at() gets no O_TMPFILE file, as on a file
                                  // system that refuses it, and makes a named temp file
    bool refuse_rename_noreplace; // renameat2 with RENAME_NOREPLACE fails with EINVAL, as on
                                  // a file system without it, and rename_temp() links instead
};
extern temp_faults temp_seam;
