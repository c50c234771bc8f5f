#pragma once
// Entry names: every rule that a name must meet before it becomes a path, how Windows compares
// names, and a form that is safe to print. A name is the table row it was packed from, but the
// file may come from anywhere, so none of this trusts its bytes. The patch files are made for a
// game that runs on Windows, so a name must be one that Windows can hold, on every host.

#include <string>

// Checks that a name is safe to use as a relative path on every host. Refused: an empty name or
// one longer than 255 bytes; a byte that is not printable ASCII (control bytes included); an
// absolute name; a drive letter or any colon; a forward slash; any of < > " | ? *; and any
// component (the parts between backslashes) that is empty, "." or "..", a Windows device name
// (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 in any letter case, alone or before a dot), or
// ends in a dot or a space. Returns an empty string when the name is safe, else what is wrong.
std::string check_name(const std::string& name);

// The name as Windows compares it: ASCII capitals made small, and the dots and spaces at the
// end of each component dropped. Two names with equal folded forms are one file on Windows.
std::string fold_name(const std::string& name);

// The problem of a name that is one file on Windows with entry number `first_number`'s name.
std::string repeated_name_problem(size_t first_number, const std::string& first_name);

// True when two names are equal ignoring ASCII letter case.
bool same_name_ignoring_case(const std::string& a, const std::string& b);

// A name made safe to print on a terminal: printable ASCII stays, other bytes become \xNN.
std::string printable_name(const std::string& name);
