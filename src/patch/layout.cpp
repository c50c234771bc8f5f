/*
 * Lays out the patch file's fields in bytes: put_u32 and get_u32 move one little-endian 32-bit
 * field, and encode_info_block and decode_info_block build on them to write or read one info
 * block. A block's name length comes first, then the name, then the fixed fields at offsets past
 * it. packed_capacity sizes the buffer that receives a file's zlib stream.
 */
#include "layout.h"

#include <cstring>

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
void put_u32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

uint32_t encode_info_block(const info_block& block, uint8_t* out) {
    const uint32_t n = block.name_length;
    put_u32(out, n);
    std::memcpy(out + 4, block.name, n);
    out[4 + n] = block.is_compressed;
    put_u32(out + 5 + n, block.unpacked_size);
    put_u32(out + 9 + n, block.packed_size);
    put_u32(out + 13 + n, block.data_offset);
    return info_block_fixed_size + n;
}

uint64_t decode_info_block(const uint8_t* in, uint64_t available, info_block& block) {
    if (available < info_block_fixed_size) {
        return 0;
    }
    const uint32_t n = get_u32(in);
    // available is at least 17 here, so the subtraction cannot wrap, and n is never added to 17
    // where it could.
    if (available - info_block_fixed_size < n) {
        return 0;
    }
    block.name_length = n;
    block.name = reinterpret_cast<const char*>(in + 4);
    block.is_compressed = in[4 + n];
    block.unpacked_size = get_u32(in + 5 + n);
    block.packed_size = get_u32(in + 9 + n);
    block.data_offset = get_u32(in + 13 + n);
    return static_cast<uint64_t>(info_block_fixed_size) + n;
}

uint32_t packed_capacity(uint32_t unpacked_size) {
    // Formed in 64 bits so that a size near 4 GiB does not wrap.
    const uint64_t sum = uint64_t{unpacked_size} + unpacked_size / 10 + 267;
    // Clearing the low eight bits rounds down: 1000 gives 1000 + 100 + 267 = 1367, rounded to
    // 1280; 0 gives 267, rounded to 256.
    const uint64_t rounded = sum & ~uint64_t{0xFF};
    return rounded > 0xFFFFFF00u ? 0xFFFFFF00u : static_cast<uint32_t>(rounded);
}
