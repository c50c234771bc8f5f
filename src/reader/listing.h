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
// data_offset), "entry_count", "unpacked_size", "packed_size". Names are escaped so that the
// document is valid UTF-8 JSON whatever bytes they hold; a byte above 0x7F is read as the
// code point of the same value.
std::string list_json(const patch_directory& directory);

// `text` as a JSON string literal, quotes included, under the rule above.
std::string json_string(const std::string& text);
