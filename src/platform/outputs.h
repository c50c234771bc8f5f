#pragma once
// The outputs of a run: made, held against other runs, removed on an interrupt, and kept or
// removed at the end. The interrupt clean-up of patchinfo's temp files shares their one
// handler (folder_handles.h).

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

// Interrupt clean-up. Once create_output() has guarded an output, an interrupt removes it
// before the process ends: on POSIX every catchable signal whose default action ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ..., and SIGPIPE where
// ignore_closed_reader() was not called) unless the process was started with it ignored or
// something else handles it; on Windows Ctrl-C, Ctrl-Break and a console close. No half-written
// output is then left where the game would load it, and the process ends as the interrupt would
// have ended it. At most two outputs are guarded at a time; `output` must stay valid while guarded
// (Windows closes output->fd before it removes the file). Only the main thread guards and releases;
// on POSIX the handler runs there alone, since worker threads block every signal.

// Lets the process outlive the reader of its standard output: a write to a pipe that nobody
// reads any more fails (EPIPE) instead of ending the process, as it always does on Windows. On
// POSIX SIGPIPE is ignored for the whole process, so a signal of that name sent on purpose is
// ignored too. The transcript's printer ignores such a failure; every other write still reports
// it as the failure it is. patchmaker calls it first thing; patchinfo does not, so that
// `patchinfo list | head` ends quietly, as other filters do.
void ignore_closed_reader();

// Stops guarding both slots: the outputs are final or already dealt with.
void release_outputs();

// Shows `text` as the title of the console window the process runs in, so that a glance at
// the taskbar tells it (Windows: SetConsoleTitle; nothing where there is no console). POSIX:
// nothing, since a terminal's title can only be set through standard output, which carries
// the transcript.
void show_status(const char* text);

// Frees the name of an output that a run is about to replace while keeping its bytes readable
// through `fd` (open read-only on that file) until the handle is closed: POSIX takes the run's
// lock on it (failing when another run holds it) and removes the name. Windows marks the file
// for deletion when its last handle closes (which a crash closes too), renames it aside within
// its folder, and makes `fd` one of those handles. Returns 0, or -1 with the name as it was.
[[nodiscard]] int detach_output(const char* name, int fd);

// Gives the new output `output` the permissions, owner and group of the file open as
// `previous_fd` (the file it replaces, which detach_output() let go of), as a run that empties
// that file in place keeps them. Returns 0, or -1 when the host refused any of them (the new
// file then keeps what it was made with). Windows: the access list (kept closed to the folder's
// inherited entries when it was), and the owner where it differs.
[[nodiscard]] int keep_access(int previous_fd, const output_file* output);

// Whether detach_output() can succeed on this host at all: where it cannot, re-runs keep no
// record, so that nothing promises a copy that no run makes.
constexpr bool can_detach_outputs = true;

// Watch mode's outputs. A build writes the new patch file and its staging beside the old one
// under fresh names, and the new file takes the old one's name only once it is complete, so
// that a program that has the old file open keeps reading a whole patch.

// The room for a fresh output's name: ".patchmaker-", the process id, "-", 16 hex digits and
// ".new".
constexpr int fresh_name_size = 64;

// Creates a new output in the working directory under a fresh name that no row of a list can
// take, since no file is ever packed from a name that starts so: ".patchmaker-", the process
// id, "-", 16 random hex digits and ".new", written into `name` (fresh_name_size bytes, which
// output->name then points at and which must stay valid as long as the output). The name is
// made only when nothing has it (tried again with new digits when something has), held by
// this run alone and guarded as create_output() does. Windows: the handle may rename the file.
// Returns 0 with output->fd set, or -1.
[[nodiscard]] int create_fresh_output(output_file* output, char* name);

// How the names create_fresh_output() makes begin and end: ".patchmaker-PID-RANDOM.new".
constexpr const char* fresh_prefix = ".patchmaker-";
constexpr const char* fresh_suffix = ".new";

// Whether a name in the working directory is one create_fresh_output() makes (of any process).
[[nodiscard]] bool is_fresh_output_name(const char* name);

// Statuses of replace_output().
constexpr int replace_refused = -1; // a link, a folder or a file that may not be written
                                    // has the name, or the rename failed
constexpr int replace_in_use = -2;  // another run holds the old file's lock, or (Windows)
                                    // another program has it open without letting it go

// Gives the complete output `fresh` (from create_fresh_output()) the name `name` in one step,
// replacing the file there, so that `name` names the old file or the new one and never a mix.
// The old file is first checked as check_output() checks it and held by the run's lock, as a
// run holds its outputs; the new file gets its permissions, owner and group (keep_access()).
// The new file stays open and held through fresh->fd, and is no longer guarded: it is the
// patch now. Returns 0, or one of the statuses above with both files as they were.
[[nodiscard]] int replace_output(output_file* fresh, const char* name);

// Removes `name` after taking the run's lock on it, as a run removes its patch file when it
// finds nothing. Returns 0 when nothing has the name afterwards, replace_in_use when another
// run holds it, or replace_refused.
[[nodiscard]] int remove_named_output(const char* name);
