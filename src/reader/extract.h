#pragma once
// Writing a patch file's entries back out as files. The names come from a file that may have
// been made by anyone, so every name is checked before it becomes a path, and a file that is
// already there is replaced only by a complete, checked copy of the entry.

#include <filesystem>
#include <string>
#include <vector>

#include "patch_reader.h"

// Writes entry `index`'s unpacked bytes to the file its name gives below the open folder
// `directory_fd` (the caller's handle; `directory` is the path it was opened by, for messages).
// Each backslash of the name separates a folder, and missing folders are created. Refuses a
// name that name_problem() rejects (`clashes` comes from find_name_clashes), a symbolic link
// anywhere below the folder on the way, something other than a folder where one is needed, a
// target that exists and is not a regular file, and an existing file unless `force` is set.
//
// Every step is taken relative to the handle of the folder above it, opened from DIR down, so
// that a folder swapped for a link during the run cannot lead a write outside DIR. The bytes go
// to a new temp file in the target's folder (see create_temp_at), inflated in fixed-size pieces,
// and take the target's name only once all of them are written with the stated length and
// Adler-32. Without `force` that step cannot replace a file: one that appeared at the target
// after it was checked keeps its bytes, and the entry fails as "DIR/x exists; use --force to
// overwrite it". On any failure the temp file is removed, an existing target keeps its bytes,
// and the folders made for this entry are removed again when they are still empty; a replaced
// target's other hard links keep the old bytes. Returns 0, or -1 with `problem` set to one
// line, which ends in the system's reason when a system call failed.
[[nodiscard]] int extract_entry(patch_source& source, const patch_directory& patch,
                                const name_clashes& clashes, size_t index, int directory_fd,
                                const std::filesystem::path& directory, bool force,
                                std::string& problem);

// Test seam: called with the target's path once an entry's bytes are complete and checked in
// its temp file, just before the temp file takes the target's name, so that a unit test can
// put a file there at the moment another process could. Product code never sets it; nullptr
// calls nothing.
extern void (*before_naming)(const std::filesystem::path& target);
