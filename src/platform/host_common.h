#pragma once
// What each host's files give platform_common.cpp, where the part of a service that reads the
// same on every host is written once. No file outside src/platform includes this header.

#include <string>
#include <vector>

#include "folder_scan.h"

// Adds what `folder` ("" = the working directory) holds, and everything below it, to `entries`
// (folder_scan_*.cpp). Returns false when memory was refused while a folder was open, which is
// closed first; a refusal elsewhere is thrown as std::bad_alloc, with no handle open.
bool scan_below(const std::string& folder, std::vector<folder_entry>* entries);

// `root`, a folder the user named, without the separators that end it, where that leaves the
// same folder (folder_walk_*.cpp).
std::string walk_root(const char* root);

// Adds the files below `folder` (a path under `root`, "" = root itself) to `paths`
// (folder_walk_*.cpp). Returns 0, or -1 with the problem; a refused allocation is thrown as
// std::bad_alloc, with no handle open.
int walk_below(const std::string& root, const std::string& folder, std::vector<std::string>* paths,
               std::string* problem);
