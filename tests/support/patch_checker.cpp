/*
 * Checks a patch file without the product's reader: it reads the trailer's two sizes, finds
 * entry_count from them, then walks the info blocks forward and checks each entry's bytes in the
 * data region. Compressed bytes go to inflate_entry, which runs zlib and checks the header and the
 * closing checksum. Faults are recorded as gtest failures. A fault that would make a later read
 * leave the buffer ends the walk at once and returns the entries read so far.
 */
#include "patch_checker.h"

#include <gtest/gtest.h>
#include <zlib.h>

uint32_t u32_at(std::string_view bytes, uint64_t position) {
    uint32_t value = 0;
    // Takes the bytes from the highest down, so that bytes 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[position + static_cast<uint64_t>(i)]);
    }
    return value;
}

namespace {

// Inflates one zlib stream that must fill `packed` exactly and give `unpacked_size` bytes.
std::string inflate_entry(const std::string& name, const std::string& packed,
                          uint32_t unpacked_size) {
    SCOPED_TRACE("entry " + name);
    // Six bytes is the least a stream can take: the two header bytes and the four Adler-32 bytes.
    EXPECT_GE(packed.size(), 6u) << "too short for a zlib stream";
    if (packed.size() >= 2) {
        // level 1 with the default window: CMF 78, FLG 01
        EXPECT_EQ(static_cast<uint8_t>(packed[0]), 0x78);
        EXPECT_EQ(static_cast<uint8_t>(packed[1]), 0x01);
    }
    // One byte more than announced, so that a stream that inflates to more shows.
    std::string out(static_cast<size_t>(unpacked_size) + 1, '\0');
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH with the whole input and an output buffer one byte too large means a single call
    // either ends the stream or shows the surplus.
    const int result = inflate(&stream, Z_FINISH);
    EXPECT_EQ(result, Z_STREAM_END) << "the stream does not end where the entry does";
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
    // The spare byte lets this comparison catch output that is longer than announced.
    EXPECT_EQ(stream.total_out, unpacked_size);
    out.resize(stream.total_out);
    (void)inflateEnd(&stream);
    if (packed.size() >= 4) {
        // zlib checks the Adler-32 itself; check the field's place and byte order as well
        const uint32_t adler = static_cast<uint32_t>(
            adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()),
                    static_cast<uInt>(out.size())));
        uint32_t stored = 0;
        // The last four bytes of the stream are read most significant first. This is the opposite
        // order to u32_at.
        for (size_t i = packed.size() - 4; i < packed.size(); ++i) {
            stored = stored << 8 | static_cast<uint8_t>(packed[i]); // most significant first
        }
        EXPECT_EQ(stored, adler);
    }
    return out;
}

} // namespace

std::vector<test_entry> check_patch(const std::string& patch) {
    std::vector<test_entry> entries;
    const uint64_t size = patch.size();
    // Twelve bytes is the smallest file that can hold entry_count and the two trailer numbers.
    if (size < 12) {
        ADD_FAILURE() << "a patch file of " << size << " bytes cannot hold its trailer";
        return entries;
    }
    const uint32_t file_size = u32_at(patch, size - 4);
    const uint32_t directory_size = u32_at(patch, size - 8);
    EXPECT_EQ(file_size, size) << "file_size";
    // directory_size counts entry_count and the blocks, so it is at least 4. The +8 for the
    // trailer is done in 64 bits, so a huge value cannot wrap.
    if (directory_size < 4 || uint64_t{directory_size} + 8 > size) {
        ADD_FAILURE() << "directory_size " << directory_size << " does not fit the file";
        return entries;
    }
    // For one stored entry "a" of 3 bytes: size 33, directory_size 22 (4 for entry_count and 18
    // for the block), so count_offset is 33 - 8 - 22 = 3.
    const uint64_t count_offset = size - 8 - directory_size; // also the data region's length
    const uint32_t entry_count = u32_at(patch, count_offset);
    EXPECT_GE(entry_count, 1u) << "entry_count";

    uint64_t position = count_offset + 4;
    uint64_t next_data = 0;
    for (uint32_t i = 0; i < entry_count; ++i) {
        if (position + 4 > size - 8) {
            ADD_FAILURE() << "info block " << i << " starts outside the directory";
            return entries;
        }
        test_entry entry;
        const uint32_t name_length = u32_at(patch, position);
        // A block is 17 bytes plus the name: name_length, the flag, and three sizes. The bound is
        // checked before any field after the name is read.
        if (position + 17 + name_length > size - 8) {
            ADD_FAILURE() << "info block " << i << " runs past the directory";
            return entries;
        }
        entry.name = patch.substr(position + 4, name_length);
        const auto flag = static_cast<uint8_t>(patch[position + 4 + name_length]);
        entry.unpacked_size = u32_at(patch, position + 5 + name_length);
        entry.packed_size = u32_at(patch, position + 9 + name_length);
        entry.data_offset = u32_at(patch, position + 13 + name_length);
        position += 17 + uint64_t{name_length};

        SCOPED_TRACE("info block " + std::to_string(i) + " (" + entry.name + ")");
        EXPECT_TRUE(flag == 0 || flag == 1) << "is_compressed " << int{flag};
        entry.is_compressed = flag;
        EXPECT_EQ(entry.data_offset, next_data) << "entries are not back to back";
        // This is the offset the next entry must have. The sum is done in 64 bits, so it cannot
        // wrap.
        next_data = uint64_t{entry.data_offset} + entry.packed_size;
        // Checked before the substr, so that an entry's bytes are never taken from inside the
        // directory.
        if (next_data > count_offset) {
            ADD_FAILURE() << "data runs into the directory";
            return entries;
        }
        const std::string packed = patch.substr(entry.data_offset, entry.packed_size);
        if (entry.is_compressed) {
            entry.contents = inflate_entry(entry.name, packed, entry.unpacked_size);
        } else {
            EXPECT_EQ(entry.packed_size, entry.unpacked_size) << "a stored entry changed size";
            entry.contents = packed;
        }
        entries.push_back(entry);
    }
    // Both checks run after the loop: the blocks must end exactly at the trailer, and the last
    // entry must end exactly at entry_count.
    EXPECT_EQ(position, size - 8) << "the info blocks do not fill the directory";
    EXPECT_EQ(next_data, count_offset) << "the data region has bytes no entry owns";
    return entries;
}
