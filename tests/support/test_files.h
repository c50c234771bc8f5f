#pragma once
// Files and folders as the tests make and inspect them: a table row as a host path, whole files
// written and read in one call, what a folder holds, and whether permission bits bind a program.
// Each helper fails the test, rather than returning a quiet empty value, when the host refuses.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// `row` (a table row, its folders separated by backslashes) as a relative host path: each
// backslash turned into '/', letter case kept. Both hosts take '/' as a separator.
std::filesystem::path row_path(std::string_view row);

// Writes `bytes` to `path`, replacing what was there and creating missing folders. Fails the
// test when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The whole content of `path`, read at once (patch files of many megabytes are compared often).
// Fails the test, and returns what could be read, when the file cannot be opened.
std::string read_file(const std::filesystem::path& path);

// Whether anything is at `path`, a dangling symbolic link included: the link itself is looked
// at, never followed.
bool path_exists(const std::filesystem::path& path);

// The names of everything directly in `folder`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& folder);

// Everything below `root`, as sorted '/'-separated relative paths.
std::vector<std::string> tree(const std::filesystem::path& root);

// Whether permission bits bind a program the tests run: always when it runs directly on this
// host (`is_native`), where a run as root drops to an unprivileged user; under a loader such as
// Wine only when the tests do not run as root, since root there reads and writes anything.
bool permissions_bind(bool is_native);
