#pragma once
// The user's cache folder, where re-runs keep their records: where it is, whether it lies in a
// folder a run packs from, making it, and what it holds.

#include <cstdint>
#include <string>
#include <vector>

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

// The files directly in `folder`, with their modification times: for pruning old records. A
// folder that cannot be read lists none; a refused allocation reaches the caller as
// std::bad_alloc, with no handle open.
struct folder_file {
    std::string name;
    int64_t modified_ns;
};
void list_folder(const std::string& folder, std::vector<folder_file>* files);
