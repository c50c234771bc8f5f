#pragma once
// Writing below a folder named by an outsider's file: folder handles and temp files.
//
// patchinfo writes a patch file's entries below DIR. Every name below DIR comes from the file,
// so each step is taken relative to a folder handle that is already open, never by a path
// resolved again: a folder on the way that another process swaps for a link meanwhile cannot
// lead the writes elsewhere. Folder handles are the same integer handles as files'; on Windows
// a folder handle shares reading and writing but not deletion, so while it is held nobody can
// rename or remove that folder. Calls that fail return -1 with errno saying why, for messages
// (Windows sets the errno value nearest to the system's error).

#include <csignal>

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
