#pragma once
// Writing a patch file's entries back out as files. The names come from a file that may have
// been made by anyone, so every name is checked before it becomes a path, and a file that is
// already there is replaced only by a complete, checked copy of the entry.

#include <filesystem>
#include <string>
#include <vector>

#include "patch_reader.h"

// Writes entry `index`'s unpacked bytes to the file its name gives under `directory`, which
// must exist; each backslash of the name becomes the host's separator, and missing directories
// are created. Refuses a name that name_problem() rejects (`clashes` comes from
// find_name_clashes), a symbolic link anywhere below `directory` on the way, something other
// than a directory where one is needed, a target that exists and is not a regular file, and
// an existing file unless `force` is set.
//
// The bytes go to a new temporary file in the target's directory, inflated in fixed-size
// pieces, and take the target's name only once all of them are written with the stated length
// and Adler-32. On any failure the temporary file is removed and an existing target keeps its
// bytes; a replaced target's other hard links keep the old bytes. Returns 0, or -1 with
// `problem` set to one line.
[[nodiscard]] int extract_entry(patch_source& source, const patch_directory& patch,
                                const name_clashes& clashes, size_t index,
                                const std::filesystem::path& directory, bool force,
                                std::string& problem);
