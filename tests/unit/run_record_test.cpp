// The record of a folder's last run: written and read back whole, refused when damaged, and its
// hashes.

#include "run_record.h"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sample_record.h"
#include "temp_folder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Each test writes its records below the fixture's folder `dir`.
class RunRecord : public TempFolderTest {};

// Checks each field read back against the one written, and entry 1 against the values
// `sample_record` gives it: identity 8, hash low half 0x55, packed hash high half 0x88,
// compressed, 120 packed bytes at offset 2.
TEST_F(RunRecord, ReadsBackWhatWasWritten) {
    const run_record written = sample_record();
    const std::string path = (dir / "cache" / "a.record").string();
    ASSERT_EQ(write_record(path, written), 0);
    run_record read{};
    ASSERT_EQ(read_record(path, &read), 0);
    EXPECT_EQ(read.maker, written.maker);
    // The secret is a byte array, so it is compared with memcmp rather than ==.
    EXPECT_EQ(std::memcmp(read.secret, written.secret, sizeof read.secret), 0);
    EXPECT_EQ(read.sources_stamped_ns, written.sources_stamped_ns);
    EXPECT_EQ(read.patch_stamped_ns, written.patch_stamped_ns);
    EXPECT_EQ(read.patch.modified_ns, written.patch.modified_ns);
    EXPECT_EQ(read.patch.changed_ns, written.patch.changed_ns);
    EXPECT_EQ(read.patch_hash.high, written.patch_hash.high);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[1].row, "text\\english\\QUOTES.TXT");
    EXPECT_EQ(read.entries[1].source.modified_ns, written.entries[1].source.modified_ns);
    EXPECT_EQ(read.entries[1].source.identity.file, 8u);
    EXPECT_EQ(read.entries[1].hash.low, 0x55u);
    EXPECT_EQ(read.entries[1].packed_hash.high, 0x88u);
    EXPECT_EQ(read.entries[1].is_compressed, 1);
    EXPECT_EQ(read.entries[1].packed_size, 120u);
    EXPECT_EQ(read.entries[1].data_offset, 2u);
}

// Every damaged form of a good record must read as -1, as must a record that does not exist.
TEST_F(RunRecord, RefusesADamagedRecord) {
    const std::string path = (dir / "a.record").string();
    ASSERT_EQ(write_record(path, sample_record()), 0);
    const std::string bytes = read_file(path);
    struct damage {
        const char* name;
        std::string bytes;
    };
    std::string flipped_middle = bytes;
    // One bit flipped in the middle of the body and one in the last byte, which the case name
    // places in the record's own hash: a change in either the body or the hash must be caught.
    flipped_middle[bytes.size() / 2] ^= 1;
    std::string flipped_last = bytes;
    flipped_last.back() ^= 1;
    const damage cases[] = {
        {"a bit changed inside", flipped_middle},
        {"a bit of its own hash changed", flipped_last},
        {"cut short", bytes.substr(0, bytes.size() - 20)},
        {"empty", ""},
        {"another file", std::string(bytes.size(), 'x')},
    };
    // Each case overwrites the same path, so only that case's bytes are on disk when read_record
    // runs.
    for (const damage& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.bytes);
        run_record read{};
        EXPECT_EQ(read_record(path, &read), -1);
    }
    run_record read{};
    // A missing file is refused with the same -1 as a damaged one.
    EXPECT_EQ(read_record((dir / "none.record").string(), &read), -1);
}

// Writing one more record into a folder already holding `max_record_count + 5` old ones must leave
// exactly `max_record_count` files with the .record extension. The oldest ones are removed first,
// and files with other extensions are left alone.
TEST_F(RunRecord, KeepsTheNewestRecordsOnly) {
    const fs::path folder = dir / "cache";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    for (size_t i = 0; i < max_record_count + 5; ++i) {
        const fs::path old = folder / ("old" + std::to_string(i) + ".record");
        write_file(old, "x");
        // The age is 100 − i hours, so old0 is the oldest at 100 hours and each later one is an
        // hour younger.
        fs::last_write_time(old, now - std::chrono::hours(100 - static_cast<int>(i)));
    }
    write_file(folder / "not-a-record.txt", "kept");
    ASSERT_EQ(write_record((folder / "new.record").string(), sample_record()), 0);
    size_t records = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Only the .record extension is counted, so not-a-record.txt does not affect the total.
        records += entry.path().extension() == ".record" ? 1 : 0;
    }
    EXPECT_EQ(records, max_record_count);
    EXPECT_TRUE(fs::exists(folder / "new.record"));
    EXPECT_FALSE(fs::exists(folder / "old0.record")) << "the oldest goes first";
    EXPECT_TRUE(fs::exists(folder / ("old" + std::to_string(max_record_count + 4) + ".record")));
    EXPECT_TRUE(fs::exists(folder / "not-a-record.txt"));
}

// Two fresh records hash the same bytes differently, and hashing a file through its descriptor
// gives the same result as hashing its bytes in memory.
TEST_F(RunRecord, HashesDependOnTheSecret) {
    run_record a{};
    run_record b{};
    ASSERT_EQ(new_record(&a), 0);
    ASSERT_EQ(new_record(&b), 0);
    const std::string bytes = "the same bytes";
    const content_hash ha = hash_bytes(a.secret, bytes.data(), bytes.size());
    const content_hash hb = hash_bytes(b.secret, bytes.data(), bytes.size());
    // The hashes count as different if either half differs.
    EXPECT_FALSE(ha.low == hb.low && ha.high == hb.high);
    write_file(dir / "f", bytes);
    FILE* file = std::fopen((dir / "f").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    content_hash from_file{};
    ASSERT_EQ(hash_file(a.secret, fileno(file), &from_file), 0);
    std::fclose(file);
    EXPECT_TRUE(from_file.low == ha.low && from_file.high == ha.high);
}

// A patch file's hash as a run computes it while writing (its entries' hashes taken in memory,
// only the directory read back) equals the one a later run computes from every byte of the
// file, and any changed byte, in an entry or after them, changes the latter.
TEST_F(RunRecord, PatchHashFromTheEntriesMatchesTheFileByteForByte) {
    // Entries are laid end to end from offset 0: 3000 bytes at 0, the empty entry and "bc" both at
    // 3000, and 70000 bytes at 3002. Trailing bytes after 73002 stand in for the directory.
    run_record record{};
    ASSERT_EQ(new_record(&record), 0);
    const std::string entries[] = {std::string(3000, 'a'), "", "bc", std::string(70000, 'x')};
    std::string file;
    for (const std::string& bytes : entries) {
        recorded_entry entry{};
        entry.packed_size = static_cast<uint32_t>(bytes.size());
        entry.data_offset = static_cast<uint32_t>(file.size());
        entry.packed_hash = hash_bytes(record.secret, bytes.data(), bytes.size());
        record.entries.push_back(entry);
        file += bytes;
    }
    file += "the directory and the sizes";
    const fs::path path = dir / "patch000.dat";
    // Writes `bytes` to the patch path and hashes it. With `has_entry_hashes` set, the entries'
    // packed_hash values are used instead of their bytes on disk, and only the rest of the file is
    // read.
    const auto hash_of = [&](const std::string& bytes, bool has_entry_hashes,
                             const std::vector<recorded_entry>& described, content_hash* hash) {
        write_file(path, bytes);
        FILE* opened = std::fopen(path.c_str(), "rb");
        EXPECT_NE(opened, nullptr);
        const int status =
            hash_patch(record.secret, described, fileno(opened), has_entry_hashes, hash);
        std::fclose(opened);
        return status;
    };
    content_hash written{};
    content_hash read{};
    ASSERT_EQ(hash_of(file, true, record.entries, &written), 0);
    ASSERT_EQ(hash_of(file, false, record.entries, &read), 0);
    EXPECT_TRUE(is_same_hash(written, read));

    // The changed bytes are: the first and last bytes of entry 0, the second byte of "bc", one
    // byte inside the large entry, and the last byte of the trailing bytes.
    for (const size_t at :
         {size_t{0}, size_t{2999}, size_t{3001}, size_t{40000}, file.size() - 1}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " changed");
        std::string changed = file;
        changed[at] = static_cast<char>(changed[at] + 1);
        content_hash hash{};
        ASSERT_EQ(hash_of(changed, false, record.entries, &hash), 0);
        EXPECT_FALSE(is_same_hash(hash, written));
    }
    content_hash hash{};
    // Cut at 3000 bytes, the file ends before "bc" and the large entry, so hashing fails.
    EXPECT_EQ(hash_of(file.substr(0, 3000), false, record.entries, &hash), -1) << "cut short";
    std::vector<recorded_entry> gap = record.entries;
    // Entry 2 moved to 3001 no longer starts where entry 1 ends (3000), so the described layout no
    // longer matches the file.
    gap[2].data_offset += 1;
    EXPECT_EQ(hash_of(file, false, gap, &hash), -1) << "entries that leave a gap";
}

} // namespace
