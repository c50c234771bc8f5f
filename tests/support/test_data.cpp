/*
 * Builds test inputs: byte and text streams fixed by a seed, case and UTF-16 conversions, and
 * golden patch files written byte by byte. A patch here is its entries' data, then entry_count,
 * one info block per entry, then directory_size and file_size, each count four bytes
 * little-endian. The golden patches are built once, on first use, and returned by reference.
 */
#include "test_data.h"

#include <algorithm>
#include <cstring>
#include <iterator>

std::string random_bytes(uint64_t size, uint64_t seed) {
    std::string bytes(size, '\0');
    uint64_t state = seed;
    // Draws 8 bytes per step and copies only what fits. So 1001 bytes take 125 full words and 1
    // byte of a 126th, and a shorter run with the same seed is a prefix of a longer one.
    for (uint64_t i = 0; i < size; i += 8) {
        // splitmix64: fast, and its output does not compress
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<uint64_t>(8, size - i));
    }
    return bytes;
}

std::string text_like(uint64_t size, uint64_t seed) {
    static const char* const words[] = {"the ",   "river ", "stone ", "lamp ", "green ",
                                        "house ", "north ", "maps ",  "\r\n",  "1234 "};
    std::string text;
    uint64_t state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The high bits of the state pick one of the ten pieces. The loop overshoots by up to one
        // piece, and resize cuts it, possibly in the middle of a word or of "\r\n".
        text += words[(state >> 33) % std::size(words)];
    }
    text.resize(size);
    return text;
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        // Only A to Z change; every other byte, including those above 127, is kept as it is.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string utf16(std::u16string_view units, bool is_big_endian) {
    std::string bytes;
    for (const char16_t unit : units) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        // Each unit gives two bytes: 0x0041 is 00 41 big-endian and 41 00 little-endian. Surrogate
        // pairs pass through as two separate units.
        bytes += is_big_endian ? high : low;
        bytes += is_big_endian ? low : high;
    }
    return bytes;
}

std::vector<uint8_t> as_bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

namespace {

std::string from_bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

const std::string& color_pal_block() {
    static const std::string block = from_bytes({
        0x09, 0x00, 0x00, 0x00,                          // name_length 9
        'c',  'o',  'l',  'o',  'r', '.', 'p', 'a', 'l', // name, no terminator
        0x00,                                            // is_compressed: stored
        0x03, 0x00, 0x00, 0x00,                          // unpacked_size 3
        0x03, 0x00, 0x00, 0x00,                          // packed_size 3
        0x00, 0x00, 0x00, 0x00,                          // data_offset 0
    });
    return block;
}

// file_size 41 is the length of the whole string: 3 bytes of data, 4 of entry_count, the 26-byte
// block, and 8 for the two sizes. directory_size 30 is entry_count plus the block.
const std::string& one_entry_patch() {
    static const std::string patch = "abc" + // data: color.pal, stored
                                     from_bytes({0x01, 0x00, 0x00, 0x00}) + // entry_count 1
                                     color_pal_block() +                    // its info block
                                     from_bytes({
                                         0x1E, 0x00, 0x00, 0x00, // directory_size 30
                                         0x29, 0x00, 0x00, 0x00, // file_size 41
                                     });
    return patch;
}

// Only data_offset varies, as one byte followed by zeros, so it takes offsets up to 255.
std::string empty_ai_txt_block(uint8_t data_offset) {
    const std::string fixed = from_bytes({
        0x0B, 0x00, 0x00, 0x00,                                     // name_length 11
        'd',  'a',  't',  'a',  '\\', 'A', 'I', '.', 'T', 'X', 'T', // name, as the row
        0x00,                                                       // is_compressed: stored
        0x00, 0x00, 0x00, 0x00,                                     // unpacked_size 0
        0x00, 0x00, 0x00, 0x00,                                     // packed_size 0
    });
    return fixed + from_bytes({data_offset, 0x00, 0x00, 0x00}); // data_offset
}

const std::string& two_entry_patch() {
    // The new block is 28 bytes, so directory_size grows from 30 to 58 and file_size from 41 to
    // 69. The empty entry adds no data, and its offset 3 points just past "abc".
    static const std::string patch =
        "abc" +                                // data: color.pal; data\AI.TXT is empty
        from_bytes({0x02, 0x00, 0x00, 0x00}) + // entry_count 2
        color_pal_block() +                    // the first info block
        empty_ai_txt_block(3) +                // the second, its data after color.pal's
        from_bytes({
            0x3A, 0x00, 0x00, 0x00, // directory_size 58
            0x45, 0x00, 0x00, 0x00, // file_size 69
        });
    return patch;
}
