#pragma once
// What lies inside the working directory: the one test that keeps a link in a mod folder from
// carrying a file from elsewhere into a patch.

#include <string>

// Whether `name` (as given on a command line) is a file inside the working directory; if so,
// its path relative to the working directory, as list_folder_files() gives it, goes to
// `relative`.
[[nodiscard]] bool lies_in_working_directory(const char* name, std::string* relative);
