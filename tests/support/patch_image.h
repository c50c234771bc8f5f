#pragma once
// Builds patch files in memory: sound ones entry by entry, and broken ones by changing a field
// before or after assembly. Every field is written here, apart from the product's encoder, so a
// fault in that encoder shows as a difference from these bytes instead of being repeated.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "layout.h"
#include "patch_checker.h"

struct patch_image {
    std::string data; // the data region
    std::vector<test_entry> blocks;
};

// Appends `value` to `out` as four bytes, least significant first, as every number in a patch
// file is stored.
void append_u32(std::string& out, uint32_t value);

// A zlib stream of `content` at level 1 with the default window, as the writer makes it (header
// 78 01); empty when zlib fails. The level is written here, not taken from the product, so that
// a writer at another level shows.
std::string zlib_stream(const std::string& content);

// The bytes of one info block: name_length, the name without a terminator, is_compressed,
// unpacked_size, packed_size and data_offset.
std::string info_block_bytes(const test_entry& block);

// Appends `packed` as the next entry's bytes with a block that describes them.
void add_raw_entry(patch_image& image, const std::string& name, uint8_t is_compressed,
                   uint32_t unpacked_size, const std::string& packed);

void add_stored(patch_image& image, const std::string& name, const std::string& content);

void add_compressed(patch_image& image, const std::string& name, const std::string& content);

// The whole file: data, entry_count (the number of blocks), the blocks, directory_size and
// file_size, each computed from what is there.
std::vector<uint8_t> assemble(const patch_image& image);

// The patch file holding `entries` ({row, bytes}) in this order, every one stored.
std::string stored_patch(const std::vector<std::pair<std::string, std::string>>& entries);
