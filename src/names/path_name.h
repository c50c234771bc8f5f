#pragma once
// Path names: the rules that a relative path must meet before this tool opens, records or
// writes a file by it, how Windows compares such names, and a form that is safe to print. The
// same rules judge a path list read at run time, a list embedded at build time and the names inside
// a patch file that the reader extracts. Patch files are made for a game that runs on Windows, so a
// name must be one that Windows can hold, on every host.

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

// A relative path as the case-ignoring matches of a folder's files compare it: ASCII capitals
// made small and either separator made '/', so that a row and a host path can be compared.
std::string fold_path(std::string_view path);

// True when two names are equal ignoring ASCII letter case.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// A name made safe to print on a terminal: printable ASCII stays, other bytes become \xNN.
// patchinfo shows entry names this way, byte for byte.
std::string printable_name(const std::string& name);

// A name as text for a person to read: every valid UTF-8 character stays as it is (so
// "npc01_übersetzt.msg" shows as written), and only what a terminal would not show or would
// obey becomes \xNN, one escape a byte: a byte that is not part of a valid UTF-8 sequence, a
// control character (0x00 to 0x1F, 0x7F and U+0080 to U+009F), and U+FEFF, the invisible
// byte-order mark. Valid UTF-8 means the shortest form of a code point up to U+10FFFF, never a
// surrogate.
std::string shown_name(std::string_view name);

// As check_path_name, but the first character outside printable ASCII is told as a person
// reads the name, its position counted from 1 (in characters, which is in bytes too, as all
// before it are ASCII): "has the character \"ü\" (not ASCII) at position 7",
// "has the control character 0x09 at position 8" or "has byte 0xC3 (not UTF-8) at position 9".
// The path lists use this wording; patchinfo keeps check_path_name's byte offsets.
std::string check_list_name(std::string_view name);
