#pragma once
// The patch file, front to back. Every count, size and position is a little-endian unsigned
// 32-bit integer, written directly behind the field before it; nothing is aligned, and there is
// no magic number, version or checksum.
//
//   data region      every added file's stored bytes, back to back, in table order, from 0
//   entry_count      number of info blocks (at least 1)
//   info blocks      entry_count blocks, in the order of the data region
//   directory_size   4 + the total length of the info blocks (entry_count and the blocks)
//   file_size        the length of the whole file, this field included
//
// An info block is 17 + N bytes:
//
//   name_length      N
//   name             the table row, byte for byte, backslashes and letter case as listed;
//                    no terminator
//   is_compressed    one byte: 1 = a zlib stream of the file, 0 = the file's own bytes
//   unpacked_size    the file's size
//   packed_size      the bytes the entry occupies in the data region
//   data_offset      where those bytes begin, from the start of the patch file
//
// A reader finds the directory from the end: file_size is the last four bytes, directory_size
// the four before; entry_count stands at file_size - directory_size - 8, which is also the
// length of the data region, and the blocks follow it up to file_size - 8. Each block's length
// is known only from its own name_length. While the patch file is built, the info blocks are
// staged in a temp file that holds exactly the future region of info blocks.
//
// Since every size is 32 bits wide, a patch file is shorter than 2^32 bytes in all.

#include <cstdint>

constexpr uint32_t info_block_fixed_size = 17;    // every field of a block but the name
constexpr uint32_t field_size = 4;                // one count, size or position
constexpr uint64_t max_field_value = 0xFFFFFFFFu; // the largest size or position a field holds
constexpr uint32_t entry_count_size = field_size;
constexpr uint32_t trailer_size = 2 * field_size;    // directory_size and file_size
constexpr uint64_t max_patch_size = max_field_value; // its own file_size must fit

// Every compressed entry is one zlib stream made at this level (zlib's Z_BEST_SPEED), with
// zlib's default window, memory level and strategy. Such a stream begins with these two bytes
// (deflate with a 32 KiB window, "fastest" in the level hint, header check included), and the
// buffer sizes of packed_capacity() hold its worst case.
constexpr int compression_level = 1;
constexpr uint8_t zlib_header[2] = {0x78, 0x01};

struct info_block {
    uint32_t name_length;
    const char* name; // name_length bytes, not terminated; points into the caller's memory
    uint8_t is_compressed;
    uint32_t unpacked_size;
    uint32_t packed_size;
    uint32_t data_offset;
};
static_assert(sizeof(uint32_t) * 4 + sizeof(uint8_t) == info_block_fixed_size);

void put_u32(uint8_t* out, uint32_t value);
uint32_t get_u32(const uint8_t* in);

// Writes `block` into `out`, which has room for info_block_fixed_size + name_length bytes.
// Returns the number of bytes written.
uint32_t encode_info_block(const info_block& block, uint8_t* out);

// Reads one block from the `available` bytes at `in`. Returns the block's length, or 0 when
// the bytes end before the block does. `block.name` points into `in`.
uint64_t decode_info_block(const uint8_t* in, uint64_t available, info_block& block);

// Size of the buffer that receives a file's zlib stream: the size plus a tenth plus 267,
// rounded down to a multiple of 256. It is never below 256 and always above zlib's worst case
// for the size at compression_level; sizes close to 4 GiB are capped at the largest such
// 32-bit value.
uint32_t packed_capacity(uint32_t unpacked_size);
