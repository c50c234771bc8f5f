#pragma once
// What a re-run needs to know of the files it met before.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The folder for this user's cache of the tool: PATCHMAKER_CACHE_DIR when it is set to an
// absolute path (for a cache elsewhere, and for tests, since Wine sets LOCALAPPDATA itself),
// else $XDG_CACHE_HOME/patchmaker, else $HOME/.cache/patchmaker (POSIX);
// %LOCALAPPDATA%\\patchmaker (Windows). "" when the environment names none. A relative
// PATCHMAKER_CACHE_DIR would put records wherever the tool runs, inside the mod: it is passed
// over, and *is_setting_ignored tells so. The folder is not made here.
[[nodiscard]] std::string cache_folder(bool* is_setting_ignored);

// Whether the file or folder at `path` (absolute), or a folder above it, is the folder at
// `folder` (known by its identity, so two paths to one folder are one folder). Those of its
// ancestors that do not exist yet are passed over.
[[nodiscard]] bool lies_within(const std::string& path, const char* folder);

// Makes the folder `path` and those above it that are missing (POSIX 0700, the cache being
// the user's own). Returns 0 when it exists afterwards, else -1.
[[nodiscard]] int make_folders(const std::string& path);

// The files directly in `folder`, with their modification times: for pruning old records.
struct folder_file {
    std::string name;
    int64_t modified_ns;
};
void list_folder(const std::string& folder, std::vector<folder_file>* files);
