#pragma once
// Path names: the rules that a relative path must meet before this tool opens, records or
// writes a file by it, how Windows compares such names, and a form that is safe to print. The
// same rules judge a path list read at run time, a list embedded at build time (which applies
// them in cmake/check_path_list.cmake) and the names inside a patch file that the reader
// extracts. Patch files are made for a game that runs on Windows, so a name must be one that
// Windows can hold, on every host.

#include <cstddef>
#include <string>
#include <string_view>

// The longest name accepted: a relative path of a few components.
constexpr size_t max_name_length = 255;

// Checks that a name is safe to use as a relative path on every host. Refused: an empty name or
// one longer than max_name_length bytes; a byte that is not printable ASCII (control bytes
// included); an absolute name; a drive letter or any colon; a forward slash; any of
// < > " | ? *; and any component (the parts between backslashes) that is empty, "." or "..", a
// Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 in any
// letter case, alone or before a dot), or ends in a dot or a space. Returns an empty string when
// the name is safe, else the problem, worded to follow the name: "has a \"..\" component".
std::string check_path_name(std::string_view name);

// The name as Windows compares it: ASCII capitals made small, and the dots and spaces at the
// end of each component dropped. Two names with equal folded forms are one file on Windows.
std::string fold_name(const std::string& name);

// True when two names are equal ignoring ASCII letter case.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// A name made safe to print on a terminal: printable ASCII stays, other bytes become \xNN.
std::string printable_name(const std::string& name);
