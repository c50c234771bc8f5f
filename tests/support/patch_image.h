#pragma once
// Builds patch files in memory for the reader's tests: sound ones entry by entry, and broken
// ones by changing a field before or after assembly.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"

struct image_block {
    std::string name;
    uint8_t is_compressed;
    uint32_t unpacked_size;
    uint32_t packed_size;
    uint32_t data_offset;
};

struct patch_image {
    std::string data; // the data region
    std::vector<image_block> blocks;
};

// A zlib stream of `content` at level 1, as the writer makes it (header 78 01).
inline std::string zlib_stream(const std::string& content) {
    uLongf length = compressBound(static_cast<uLong>(content.size()));
    std::string stream(length, '\0');
    const int status = compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                                 reinterpret_cast<const Bytef*>(content.data()),
                                 static_cast<uLong>(content.size()), compression_level);
    stream.resize(status == Z_OK ? length : 0);
    return stream;
}

// Appends `packed` as the next entry's bytes with a block that describes them.
inline void add_raw_entry(patch_image& image, const std::string& name, uint8_t is_compressed,
                          uint32_t unpacked_size, const std::string& packed) {
    image.blocks.push_back({name, is_compressed, unpacked_size,
                            static_cast<uint32_t>(packed.size()),
                            static_cast<uint32_t>(image.data.size())});
    image.data += packed;
}

inline void add_stored(patch_image& image, const std::string& name, const std::string& content) {
    add_raw_entry(image, name, 0, static_cast<uint32_t>(content.size()), content);
}

inline void add_compressed(patch_image& image, const std::string& name,
                           const std::string& content) {
    add_raw_entry(image, name, 1, static_cast<uint32_t>(content.size()), zlib_stream(content));
}

// The whole file: data, entry_count (the number of blocks), the blocks, directory_size and
// file_size, each computed from what is there.
inline std::vector<uint8_t> assemble(const patch_image& image) {
    std::vector<uint8_t> bytes(image.data.begin(), image.data.end());
    uint8_t field[4];
    const auto append_u32 = [&](uint32_t value) {
        put_u32(field, value);
        bytes.insert(bytes.end(), field, field + 4);
    };
    const size_t entry_count_offset = bytes.size();
    append_u32(static_cast<uint32_t>(image.blocks.size()));
    for (const image_block& block : image.blocks) {
        std::vector<uint8_t> encoded(info_block_fixed_size + block.name.size());
        const info_block fields{static_cast<uint32_t>(block.name.size()),
                                block.name.data(),
                                block.is_compressed,
                                block.unpacked_size,
                                block.packed_size,
                                block.data_offset};
        (void)encode_info_block(fields, encoded.data());
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    append_u32(static_cast<uint32_t>(bytes.size() - entry_count_offset));
    append_u32(static_cast<uint32_t>(bytes.size() + 4));
    return bytes;
}
