#pragma once
// Entry names: the rules that make a name safe to turn into a path, comparison ignoring
// letter case, and a form that is safe to print. A name is the table row it was packed from,
// but the file may come from anywhere, so none of this trusts its bytes.

#include <string>

// Checks that a name is safe to use as a relative path: 1 to 255 printable ASCII bytes,
// components separated by backslashes, none empty, "." or "..", no drive letter or colon, no
// forward slash, not absolute. Returns an empty string when it is, else what is wrong.
std::string check_name(const std::string& name);

// The name with ASCII capitals made small; equal folded names are equal ignoring case.
std::string fold_name(const std::string& name);

// True when two names are equal ignoring ASCII letter case.
bool same_name_ignoring_case(const std::string& a, const std::string& b);

// A name made safe to print on a terminal: printable ASCII stays, other bytes become \xNN.
std::string printable_name(const std::string& name);
