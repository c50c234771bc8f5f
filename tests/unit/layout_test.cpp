#include "layout.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_data.h"

namespace {

using bytes = std::vector<uint8_t>;

// The info block of "color.pal" stored with its three bytes at the start of the patch file.
const bytes color_block = as_bytes(color_pal_block());

// A compressed entry whose fields all differ, so that a swapped or misplaced field shows.
const bytes ai_txt_block = {
    0x0B, 0x00, 0x00, 0x00,                                     // name_length 11
    'd',  'a',  't',  'a',  '\\', 'A', 'I', '.', 'T', 'X', 'T', // name, backslash kept
    0x01,                                                       // is_compressed
    0x78, 0x56, 0x34, 0x12,                                     // unpacked_size 0x12345678
    0x01, 0x00, 0x00, 0x80,                                     // packed_size 0x80000001
    0xFE, 0xFF, 0xFF, 0xFF,                                     // data_offset 0xFFFFFFFE
};

TEST(Layout, U32IsLittleEndianBothWays) {
    struct row {
        const char* name;
        uint32_t value;
        bytes encoded;
    };
    const row rows[] = {
        {"zero", 0, {0x00, 0x00, 0x00, 0x00}},
        {"distinct bytes", 0x04030201u, {0x01, 0x02, 0x03, 0x04}},
        {"top bit", 0x80000000u, {0x00, 0x00, 0x00, 0x80}},
        {"high bits in every byte", 0x81C3E5F7u, {0xF7, 0xE5, 0xC3, 0x81}},
        {"all ones", 0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Guard bytes on both sides catch a write of the wrong width.
        bytes out(6, 0xAA);
        put_u32(out.data() + 1, r.value);
        EXPECT_EQ(out, (bytes{0xAA, r.encoded[0], r.encoded[1], r.encoded[2], r.encoded[3], 0xAA}));
        EXPECT_EQ(get_u32(r.encoded.data()), r.value);
    }
}

TEST(Layout, EncodesInfoBlocksByteForByte) {
    struct row {
        const char* name;
        info_block block;
        bytes expected;
    };
    const row rows[] = {
        {"stored color.pal", {9, "color.pal", 0, 3, 3, 0}, color_block},
        {"compressed data\\AI.TXT",
         {11, "data\\AI.TXT", 1, 0x12345678u, 0x80000001u, 0xFFFFFFFEu},
         ai_txt_block},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes out(r.expected.size() + 1, 0xAA);
        EXPECT_EQ(encode_info_block(r.block, out.data()), r.expected.size());
        EXPECT_EQ(bytes(out.begin(), out.end() - 1), r.expected);
        EXPECT_EQ(out.back(), 0xAA) << "wrote past the block";
    }
}

TEST(Layout, RecordsOnlyNameLengthBytesOfTheName) {
    // The row's text goes on past name_length; only the counted bytes belong to the block.
    const info_block block = {5, "color.pal", 0, 0, 0, 7};
    const bytes expected = {
        0x05, 0x00, 0x00, 0x00,      // name_length 5
        'c',  'o',  'l',  'o',  'r', // name
        0x00,                        // is_compressed
        0x00, 0x00, 0x00, 0x00,      // unpacked_size
        0x00, 0x00, 0x00, 0x00,      // packed_size
        0x07, 0x00, 0x00, 0x00,      // data_offset 7
    };
    bytes out(expected.size(), 0xAA);
    EXPECT_EQ(encode_info_block(block, out.data()), expected.size());
    EXPECT_EQ(out, expected);
}

TEST(Layout, DecodesEveryFieldOfTheFixtures) {
    struct row {
        const char* name;
        const bytes* input;
        info_block expected;
    };
    const row rows[] = {
        {"stored color.pal", &color_block, {9, "color.pal", 0, 3, 3, 0}},
        {"compressed data\\AI.TXT",
         &ai_txt_block,
         {11, "data\\AI.TXT", 1, 0x12345678u, 0x80000001u, 0xFFFFFFFEu}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Trailing bytes of a following block must not be taken into this one.
        bytes input = *r.input;
        input.insert(input.end(), {0x55, 0x55, 0x55, 0x55});
        info_block block{};
        EXPECT_EQ(decode_info_block(input.data(), input.size(), block), r.input->size());
        EXPECT_EQ(block.name_length, r.expected.name_length);
        EXPECT_EQ(block.name, reinterpret_cast<const char*>(input.data() + 4))
            << "the name points into the input";
        EXPECT_EQ(std::string(block.name, block.name_length), r.expected.name);
        EXPECT_EQ(block.is_compressed, r.expected.is_compressed);
        EXPECT_EQ(block.unpacked_size, r.expected.unpacked_size);
        EXPECT_EQ(block.packed_size, r.expected.packed_size);
        EXPECT_EQ(block.data_offset, r.expected.data_offset);
    }
}

TEST(Layout, DecodeOfTruncatedBlockReturnsZero) {
    struct row {
        const char* name;
        uint64_t available;
    };
    const row rows[] = {
        {"nothing", 0},
        {"part of name_length", 3},
        {"name_length only", 4},
        {"one short of the fixed part", 16},
        {"fixed part's length but the name is missing", 17},
        {"name cut short", 20},
        {"data_offset missing", 22},
        {"last byte missing", 25},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        info_block block{};
        EXPECT_EQ(decode_info_block(color_block.data(), r.available, block), 0u);
    }
}

TEST(Layout, DecodeRejectsNameLengthBeyondTheInputWithoutWrapping) {
    // 17 + 0xFFFFFFF0 wraps to 1 in 32 bits; a decoder adding in 32 bits would accept it.
    struct row {
        const char* name;
        uint32_t name_length;
    };
    const row rows[] = {
        {"largest", 0xFFFFFFFFu},
        {"wraps in 32 bits", 0xFFFFFFF0u},
        {"one past the input", 14},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes input(30, 0);
        put_u32(input.data(), r.name_length);
        info_block block{};
        EXPECT_EQ(decode_info_block(input.data(), input.size(), block), 0u);
    }
}

TEST(Layout, EncodeThenDecodeKeepsEveryField) {
    const std::string long_name(300, 'x');
    const info_block blocks[] = {
        {0, "", 0, 0, 0, 0},
        {27, "scripts\\network scripts.lnk", 1, 1000, 423, 0x00FFFF00u},
        {static_cast<uint32_t>(long_name.size()), long_name.c_str(), 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
         0},
    };
    for (const info_block& original : blocks) {
        SCOPED_TRACE(original.name_length);
        bytes out(info_block_fixed_size + original.name_length);
        const uint32_t length = encode_info_block(original, out.data());
        ASSERT_EQ(length, out.size());
        info_block decoded{};
        ASSERT_EQ(decode_info_block(out.data(), out.size(), decoded), length);
        EXPECT_EQ(decoded.name_length, original.name_length);
        EXPECT_EQ(std::memcmp(decoded.name, original.name, original.name_length), 0);
        EXPECT_EQ(decoded.is_compressed, original.is_compressed);
        EXPECT_EQ(decoded.unpacked_size, original.unpacked_size);
        EXPECT_EQ(decoded.packed_size, original.packed_size);
        EXPECT_EQ(decoded.data_offset, original.data_offset);
    }
}

TEST(PackedCapacity, MatchesTheRuleAtItsEdges) {
    struct row {
        const char* name;
        uint32_t unpacked_size;
        uint32_t expected;
    };
    const row rows[] = {
        {"empty file", 0, 256},
        {"last size of the first step", 222, 256},
        {"first size of the second step", 223, 512},
        {"a thousand", 1000, 1280},
        {"64 KiB", 65536, 72192},
        {"1 MiB", 1048576, 1153536},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(packed_capacity(r.unpacked_size), r.expected);
    }
}

// The largest 32-bit multiple of 256.
constexpr uint32_t capacity_cap = 0xFFFFFF00u;

// Checks the promises of packed_capacity for one size: a multiple of 256, at least 256, and
// room for zlib's worst case, or the cap where that worst case does not fit below it.
void expect_capacity_suffices(uint32_t unpacked_size) {
    const uint32_t capacity = packed_capacity(unpacked_size);
    const uint64_t bound = compressBound(unpacked_size);
    EXPECT_EQ(capacity % 256, 0u) << unpacked_size;
    EXPECT_GE(capacity, 256u) << unpacked_size;
    if (bound < capacity_cap) {
        // Strictly above: the feeding loop stops as soon as total_out reaches the capacity.
        EXPECT_GT(capacity, bound) << unpacked_size;
    } else {
        EXPECT_EQ(capacity, capacity_cap) << unpacked_size;
    }
}

TEST(PackedCapacity, ExceedsZlibsWorstCaseForEverySmallSize) {
    static_assert(sizeof(uLong) >= 8, "compressBound must not wrap for sizes near 4 GiB");
    for (uint32_t size = 0; size <= (1u << 20); ++size) {
        expect_capacity_suffices(size);
        if (testing::Test::HasFailure()) {
            break; // one size is enough to show the fault
        }
    }
}

TEST(PackedCapacity, DoesNotWrapNearFourGiB) {
    // Sizes from the region where size + size / 10 + 267 first passes the cap up to the top,
    // where a 32-bit sum would wrap to a tiny capacity.
    uint32_t previous = 0;
    for (uint64_t size = 0xE8000000u; size <= 0xFFFFFFFFu; size += 0x00FFFFF1u) {
        SCOPED_TRACE(size);
        expect_capacity_suffices(static_cast<uint32_t>(size));
        const uint32_t capacity = packed_capacity(static_cast<uint32_t>(size));
        EXPECT_GE(capacity, previous) << "capacity must grow with the size";
        previous = capacity;
    }
    for (uint32_t size : {0xE8BA2E00u, 0xFFEC0000u, 0xFFEC0004u, 0xFFEC0103u, 0xFFEC0104u,
                          0xFFFFFF00u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        expect_capacity_suffices(size);
    }
    EXPECT_EQ(packed_capacity(0xFFFFFFFFu), capacity_cap);
}

} // namespace
