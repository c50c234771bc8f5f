#pragma once
// Reads a patch file the way a loader does, from its end, and checks every rule of the layout
// on the way; and builds, independently of the product, the exact bytes of a patch file whose
// entries are all stored.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct checked_entry {
    std::string name;
    bool is_compressed = false;
    uint32_t unpacked_size = 0;
    uint32_t packed_size = 0;
    uint32_t data_offset = 0;
    std::string contents; // the file's bytes: the stored bytes, or the stream inflated
};

// Parses `patch` and records a test failure for every broken rule: the trailer's two sizes,
// entry_count, info blocks that exactly fill the directory, data offsets contiguous from 0 up
// to entry_count's position, stored entries with both sizes equal, and compressed entries that
// are one zlib stream (header 78 01) inflating to unpacked_size bytes whose Adler-32 closes the
// stream. Returns the entries it could read, in file order.
std::vector<checked_entry> check_patch(const std::string& patch);

// The patch file holding `entries` ({row, bytes}) in this order, every one stored.
std::string stored_patch(const std::vector<std::pair<std::string, std::string>>& entries);
