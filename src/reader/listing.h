#pragma once
// The text that `patchinfo list` prints for a parsed directory: a table for people, or a JSON
// document for scripts.

#include <string>

#include "patch_reader.h"

// One line per entry in directory order (name, stored or compressed, unpacked size, packed
// size, data offset) under a heading, then a total line with the entry count, both sums and
// the ratio of packed to unpacked bytes. Names are shown through printable_name.
std::string list_text(const patch_directory& directory);

// The same as a JSON object: "entries" (name, compressed, unpacked_size, packed_size,
// data_offset), "entry_count", "unpacked_size", "packed_size". A name that is valid UTF-8 is
// given as that text. Any other name is given with U+FFFD for each byte that is not part of a
// valid sequence, and its exact bytes follow in "name_hex": two lowercase hex digits per byte,
// a member that only such names have.
std::string list_json(const patch_directory& directory);

// True when `text` is well-formed UTF-8.
bool is_utf8(const std::string& text);

// `text` as a JSON string literal, quotes included: valid UTF-8 as it is, control characters
// and DEL as \u escapes, each byte outside a valid sequence as \uFFFD.
std::string json_string(const std::string& text);
