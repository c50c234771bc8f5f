#pragma once
// Writing a patch file's entries back out as files. The names come from a file that may have
// been made by anyone, so every name is checked before it becomes a path.

#include <filesystem>
#include <string>

#include "patch_reader.h"

// Writes `entry`'s unpacked bytes to the file its name gives under `directory`, which must
// exist; each backslash of the name becomes the host's separator, and missing directories are
// created. Refuses a name that check_name rejects, a symbolic link anywhere below `directory`
// on the way, something other than a directory where one is needed, and an existing file
// unless `force` is set. The data is inflated in fixed-size pieces and its length and Adler-32
// are checked; on any failure the partial output is removed. Returns 0, or -1 with `problem`
// set to one line.
[[nodiscard]] int extract_entry(patch_source& source, const patch_directory& patch,
                                const patch_entry& entry, const std::filesystem::path& directory,
                                bool force, std::string& problem);
