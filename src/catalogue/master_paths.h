#pragma once
// The built-in path table: every relative path that patch mode probes and listing mode writes,
// in table order. The build generates its definition from a list file (master_paths.txt beside
// this header unless the PATCHMAKER_PATH_LIST option names another), so it is constant data,
// ready before main runs: nothing is read, sorted or allocated for it at run time.
//
// The shipped table's rows ascend when compared byte by byte with A-Z folded to a-z, except one
// row that keeps the place the game's own list gave it. Nothing sorts or searches the table, so
// walking it from row 0 up is the order in which files are probed and listed.

#include <cstdint>

// Row i, for i below master_path_count: a read-only, NUL-terminated relative path that keeps
// the name rules (9 to 34 bytes in the shipped table, at most 255 in any list), backslashes
// between components and letter case as listed. Consumers use the text
// byte for byte and measure its length themselves; the table stores nothing beside it.
extern const char* const master_paths[];

// The number of rows in master_paths: 23,120 for the shipped table.
extern const uint32_t master_path_count;
