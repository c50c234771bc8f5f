#pragma once
// Inputs and expectations that several suites share: fixed-seed bytes that do not compress,
// ASCII letter-case folding, and the golden patch files, written out byte by byte once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `size` pseudo-random bytes from `seed`, the same on every run and host. Deflate cannot
// shrink them, so a file of them is stored.
std::string random_bytes(uint64_t size, uint64_t seed);

// `size` bytes of text from a few words, different for each seed: they deflate well.
std::string text_like(uint64_t size, uint64_t seed);

// `text` with ASCII capitals made small and every other byte as it was: the folding that
// decides whether two names are one ignoring letter case.
std::string lower_ascii(std::string text);

// UTF-16 in the given byte order, each char16_t of `units` one code unit; a byte-order mark is
// written only when `units` holds one (U+FEFF).
std::string utf16(std::u16string_view units, bool is_big_endian);

// The bytes of a string, for the suites that compare byte vectors.
std::vector<uint8_t> as_bytes(const std::string& text);

// The info block of color.pal stored with its three bytes at data_offset 0: the first block of
// both patch files below.
const std::string& color_pal_block();

// The info block of an empty data\AI.TXT whose data would start at `data_offset`.
std::string empty_ai_txt_block(uint8_t data_offset);

// The patch file of a folder holding only color.pal = "abc": one stored entry.
const std::string& one_entry_patch();

// The patch file of a folder holding color.pal = "abc" and an empty data\AI.TXT: two stored
// entries, the second at data_offset 3 with a name that holds a backslash.
const std::string& two_entry_patch();
