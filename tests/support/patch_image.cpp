/*
 * Builds patch file bytes apart from the product's encoder. Entries are added one by one to a
 * patch_image: their bytes are appended to its data, and a block records each one's sizes and
 * offset. assemble then lays out the data, entry_count, the blocks and a trailer computed from the
 * result.
 */
#include "patch_image.h"

#include <zlib.h>

void append_u32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
}

std::string zlib_stream(const std::string& content) {
    // compressBound gives a size that is always large enough. The result is trimmed to the length
    // compress2 reports.
    uLongf length = compressBound(static_cast<uLong>(content.size()));
    std::string stream(length, '\0');
    const int status = compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                                 reinterpret_cast<const Bytef*>(content.data()),
                                 static_cast<uLong>(content.size()), 1);
    // On failure the stream is empty, so a test that uses it sees a mismatch rather than garbage.
    stream.resize(status == Z_OK ? length : 0);
    return stream;
}

std::string info_block_bytes(const test_entry& block) {
    std::string out;
    append_u32(out, static_cast<uint32_t>(block.name.size())); // name_length
    out += block.name;                                         // name, no terminator
    out.push_back(static_cast<char>(block.is_compressed));     // is_compressed
    append_u32(out, block.unpacked_size);                      // unpacked_size
    append_u32(out, block.packed_size);                        // packed_size
    append_u32(out, block.data_offset);                        // data_offset
    return out;
}

void add_raw_entry(patch_image& image, const std::string& name, uint8_t is_compressed,
                   uint32_t unpacked_size, const std::string& packed) {
    // The offset is the data's current length, so entries added in turn are back to back starting
    // at 0.
    image.blocks.push_back({name, is_compressed, unpacked_size,
                            static_cast<uint32_t>(packed.size()),
                            static_cast<uint32_t>(image.data.size()), ""});
    image.data += packed;
}

void add_stored(patch_image& image, const std::string& name, const std::string& content) {
    add_raw_entry(image, name, 0, static_cast<uint32_t>(content.size()), content);
}

void add_compressed(patch_image& image, const std::string& name, const std::string& content) {
    add_raw_entry(image, name, 1, static_cast<uint32_t>(content.size()), zlib_stream(content));
}

std::vector<uint8_t> assemble(const patch_image& image) {
    std::string bytes = image.data;
    const size_t entry_count_offset = bytes.size();
    append_u32(bytes, static_cast<uint32_t>(image.blocks.size()));
    for (const test_entry& block : image.blocks) {
        bytes += info_block_bytes(block);
    }
    // This counts the bytes from entry_count through the last block. For one stored entry "a": 4 +
    // 18 = 22.
    append_u32(bytes, static_cast<uint32_t>(bytes.size() - entry_count_offset)); // directory_size
    // The 4 added covers this field itself. In the example above, 3 + 22 + 4 + 4 gives 33.
    append_u32(bytes, static_cast<uint32_t>(bytes.size() + 4));                  // file_size
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string stored_patch(const std::vector<std::pair<std::string, std::string>>& entries) {
    patch_image image;
    for (const auto& [name, bytes] : entries) {
        add_stored(image, name, bytes);
    }
    const std::vector<uint8_t> bytes = assemble(image);
    return std::string(bytes.begin(), bytes.end());
}
