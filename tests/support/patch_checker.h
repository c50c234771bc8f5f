#pragma once
// Reads a patch file the way a loader does, from its end, and checks every rule of the layout
// on the way, without the product's reader, so that a fault there is not repeated here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The number stored at `position` of `bytes` in four bytes, least significant first. The
// caller keeps `position` + 4 within `bytes`.
uint32_t u32_at(std::string_view bytes, uint64_t position);

// One entry of a patch file as the tests see it: the fields of its info block, as stored
// (is_compressed may hold any byte, so that broken files can be built), and what it holds.
struct test_entry {
    std::string name;
    uint8_t is_compressed = 0;
    uint32_t unpacked_size = 0;
    uint32_t packed_size = 0;
    uint32_t data_offset = 0;
    std::string contents; // the file's bytes: the stored bytes, or the stream inflated; ""
                          // in a patch_image, which holds the entries' bytes in its data
};

// Parses `patch` and records a test failure for every broken rule: the trailer's two sizes,
// entry_count, info blocks that exactly fill the directory, data offsets contiguous from 0 up
// to entry_count's position, stored entries with both sizes equal, and compressed entries that
// are one zlib stream (header 78 01) inflating to unpacked_size bytes whose Adler-32 closes the
// stream. Returns the entries it could read, in file order.
std::vector<test_entry> check_patch(const std::string& patch);
