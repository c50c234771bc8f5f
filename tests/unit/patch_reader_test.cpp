#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listing.h"
#include "patch_image.h"
#include "patch_reader.h"
#include "test_data.h"

namespace {

// The patch file of a folder holding only color.pal ("abc"), byte for byte.
const std::vector<uint8_t> one_stored_entry = as_bytes(one_entry_patch());

int parse(const std::vector<uint8_t>& bytes, patch_directory& directory, std::string& error) {
    patch_source source = memory_source(bytes.data(), bytes.size());
    return read_directory(source, directory, error);
}

struct collected {
    std::string bytes;
    uint32_t largest_piece;
    int pieces;
};

int collect(void* context, const uint8_t* bytes, uint32_t size) {
    auto* out = static_cast<collected*>(context);
    out->bytes.append(reinterpret_cast<const char*>(bytes), size);
    out->largest_piece = std::max(out->largest_piece, size);
    ++out->pieces;
    return 0;
}

TEST(ReadDirectory, FindsTheDirectoryFromTheEnd) {
    patch_directory directory;
    std::string error;
    ASSERT_EQ(parse(one_stored_entry, directory, error), 0) << error;
    EXPECT_EQ(directory.file_size, 41u);
    EXPECT_EQ(directory.directory_size, 30u);
    EXPECT_EQ(directory.entry_count, 1u);
    EXPECT_EQ(directory.entry_count_offset, 3u);
    ASSERT_EQ(directory.entries.size(), 1u);
    const patch_entry& entry = directory.entries[0];
    EXPECT_EQ(entry.name, "color.pal");
    EXPECT_EQ(entry.is_compressed, 0);
    EXPECT_EQ(entry.unpacked_size, 3u);
    EXPECT_EQ(entry.packed_size, 3u);
    EXPECT_EQ(entry.data_offset, 0u);
    EXPECT_EQ(entry.block_offset, 7u);
}

TEST(ReadDirectory, ReadsBlocksOfEveryNameLength) {
    patch_image image;
    add_stored(image, "color.pal", "abc");
    add_stored(image, "data\\AI.TXT", "");
    add_compressed(image, "scripts\\network scripts.lnk", std::string(5000, 'x'));
    const std::vector<uint8_t> bytes = assemble(image);
    patch_directory directory;
    std::string error;
    ASSERT_EQ(parse(bytes, directory, error), 0) << error;
    ASSERT_EQ(directory.entries.size(), 3u);
    EXPECT_EQ(directory.entries[1].name, "data\\AI.TXT");
    EXPECT_EQ(directory.entries[1].block_offset, image.data.size() + 4 + 26);
    EXPECT_EQ(directory.entries[2].name, "scripts\\network scripts.lnk");
    EXPECT_EQ(directory.entries[2].data_offset, 3u);
    patch_source source = memory_source(bytes.data(), bytes.size());
    EXPECT_TRUE(verify_entries(source, directory).empty());
}

TEST(VerifyEntries, AcceptsEntriesThatAreAllEmpty) {
    // The data region is empty: entry_count stands at offset 0, where every entry begins.
    patch_image image;
    add_stored(image, "color.pal", "");
    add_stored(image, "data\\AI.TXT", "");
    const std::vector<uint8_t> bytes = assemble(image);
    patch_directory directory;
    std::string error;
    ASSERT_EQ(parse(bytes, directory, error), 0) << error;
    EXPECT_EQ(directory.entry_count_offset, 0u);
    EXPECT_EQ(directory.directory_size, directory.file_size - 8);
    patch_source source = memory_source(bytes.data(), bytes.size());
    EXPECT_TRUE(verify_entries(source, directory).empty());
}

TEST(FindNameClashes, PointsEachNameAtTheEntriesItMeetsOnWindows) {
    struct row {
        const char* name;
        size_t first_same;
        size_t folder_of;
        std::string problem;
    };
    const size_t none = no_entry;
    const std::vector<row> rows = {
        {"a.txt", 0, none, ""},
        {"b\\c", 1, none, ""},
        {"A.TXT.", 0, none, "name is the same file on Windows as entry 1 (\"a.txt\")"},
        {"B.\\C", 1, none, "name is the same file on Windows as entry 2 (\"b\\c\")"},
        // A file whose name a later entry needs as a folder, letter case ignored.
        {"data", 4, 5, "name is the same file on Windows as a folder of entry 6 (\"DATA\\x.txt\")"},
        {"DATA\\x.txt", 5, none, ""},
        // A file inside a folder of a later entry, and one that an earlier entry needs.
        {"e\\F", 6, 7, "name is the same file on Windows as a folder of entry 8 (\"e\\f\\g\")"},
        {"e\\f\\g", 7, none, ""},
        {"E", 8, 6, "name is the same file on Windows as a folder of entry 7 (\"e\\F\")"},
        {"b", 9, 1, "name is the same file on Windows as a folder of entry 2 (\"b\\c\")"},
        // A refused name makes no folder, so the file of its first component is sound.
        {"bad\\..\\z", 10, none, "name has a \"..\" component"},
        {"bad", 11, none, ""},
        // Only whole components make a folder.
        {"dat", 12, none, ""},
    };
    patch_directory directory;
    for (const row& r : rows) {
        directory.entries.push_back({r.name, 0, 0, 0, 0, 0});
    }
    const name_clashes clashes = find_name_clashes(directory);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(clashes.first_same[i], rows[i].first_same);
        EXPECT_EQ(clashes.folder_of[i], rows[i].folder_of);
        EXPECT_EQ(name_problem(directory, clashes, i), rows[i].problem);
    }
}

TEST(UnpackEntry, StreamsInBoundedPiecesWhateverTheSizeClaims) {
    const std::string content = random_bytes(300000, 7) + std::string(300000, 'z');
    patch_image image;
    add_compressed(image, "big.dat", content);
    add_stored(image, "raw.dat", content);
    std::vector<uint8_t> bytes = assemble(image);
    patch_directory directory;
    std::string error;
    ASSERT_EQ(parse(bytes, directory, error), 0) << error;
    for (const patch_entry& entry : directory.entries) {
        SCOPED_TRACE(entry.name);
        patch_source source = memory_source(bytes.data(), bytes.size());
        collected out{};
        std::string problem;
        ASSERT_EQ(unpack_entry(source, directory, entry, collect, &out, problem), 0) << problem;
        EXPECT_TRUE(out.bytes == content);
        EXPECT_LE(out.largest_piece, 65536u);
        EXPECT_GT(out.pieces, 1);
    }
    // A forged unpacked_size only changes the verdict, not the memory taken.
    patch_entry forged = directory.entries[0];
    forged.unpacked_size = 0xFFFFFFF0u;
    patch_source source = memory_source(bytes.data(), bytes.size());
    collected out{};
    std::string problem;
    EXPECT_EQ(unpack_entry(source, directory, forged, collect, &out, problem), -1);
    EXPECT_EQ(problem, "zlib stream inflates to 600000 bytes, not unpacked_size 4294967280");
    EXPECT_LE(out.largest_piece, 65536u);
}

TEST(UnpackEntry, StopsWhenTheSinkRefuses) {
    patch_image image;
    add_stored(image, "a", "abc");
    const std::vector<uint8_t> bytes = assemble(image);
    patch_directory directory;
    std::string error;
    ASSERT_EQ(parse(bytes, directory, error), 0) << error;
    patch_source source = memory_source(bytes.data(), bytes.size());
    std::string problem = "unchanged";
    const unpack_sink refuse = [](void*, const uint8_t*, uint32_t) { return -1; };
    EXPECT_EQ(unpack_entry(source, directory, directory.entries[0], refuse, nullptr, problem), -1);
    EXPECT_EQ(problem, "");
}

TEST(ReadAt, ReadsAFileInAnyOrderAndRefusesRangesOutside) {
    char path[] = "/tmp/patch_reader_testXXXXXX";
    FILE* file = nullptr;
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    file = fdopen(fd, "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(one_stored_entry.data(), 1, one_stored_entry.size(), file),
              one_stored_entry.size());
    ASSERT_EQ(std::fclose(file), 0);

    patch_source source{};
    std::string error;
    ASSERT_EQ(open_source(path, source, error), 0) << error;
    EXPECT_EQ(source.length, 41u);
    uint8_t out[4] = {};
    ASSERT_EQ(read_at(source, 37, out, 4), 0);
    EXPECT_EQ(get_u32(out), 41u); // file_size
    ASSERT_EQ(read_at(source, 0, out, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    ASSERT_EQ(read_at(source, 3, out, 4), 0); // straight on, no seek
    EXPECT_EQ(get_u32(out), 1u);              // entry_count
    EXPECT_EQ(read_at(source, 38, out, 4), -1);
    EXPECT_EQ(read_at(source, 42, out, 0), -1);
    EXPECT_EQ(read_at(source, 41, out, 0), 0);
    close_source(source);
    std::remove(path);

    EXPECT_EQ(open_source(path, source, error), -1);
    EXPECT_EQ(error, "no such file");
    EXPECT_EQ(open_source("/tmp", source, error), -1);
    EXPECT_EQ(error, "not a regular file");
}

TEST(ListText, ShowsEveryEntryAndTheTotals) {
    patch_directory directory;
    directory.entries = {
        {"color.pal", 0, 3, 3, 0, 7},
        {"scripts\\network scripts.lnk", 1, 5000, 30, 3, 33},
        {std::string("b\0d", 3), 7, 0, 0, 33, 76},
    };
    EXPECT_EQ(list_text(directory),
              "name                         kind         unpacked     packed     offset\n"
              "color.pal                    stored              3          3          0\n"
              "scripts\\network scripts.lnk  compressed       5000         30          3\n"
              "b\\x00d                       kind 7              0          0         33\n"
              "3 entries, 5003 bytes unpacked, 33 bytes packed, ratio 0.7%\n");
    directory.entries = {{"data\\AI.TXT", 0, 0, 0, 0, 4}};
    EXPECT_EQ(list_text(directory), "name         kind         unpacked     packed     offset\n"
                                    "data\\AI.TXT  stored              0          0          0\n"
                                    "1 entry, 0 bytes unpacked, 0 bytes packed, ratio -\n");
}

TEST(ListJson, EscapesNamesIntoValidJson) {
    EXPECT_EQ(json_string("a\\b \"c\""), "\"a\\\\b \\\"c\\\"\"");
    EXPECT_EQ(json_string(std::string("\0\n\x7F", 3)), "\"\\u0000\\u000A\\u007F\"");
}

TEST(ListJson, KeepsUtf8AndReplacesEveryOtherByte) {
    struct row {
        const char* label;
        std::string name;
        bool utf8;
        std::string json;
    };
    const std::vector<row> rows = {
        {"two bytes", "ut\xC3\xA9", true, "\"ut\xC3\xA9\""},
        {"three bytes", "\xE2\x82\xAC", true, "\"\xE2\x82\xAC\""},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\"\xF0\x9F\x98\x80\""},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\"\xF4\x8F\xBF\xBF\""},
        {"Latin-1", "caf\xE9", false, "\"caf\\uFFFD\""},
        {"cut short", "\xE2\x82", false, "\"\\uFFFD\\uFFFD\""},
        {"lone continuation",
         "\x80"
         "a",
         false, "\"\\uFFFDa\""},
        {"overlong two bytes", "\xC0\xAF", false, "\"\\uFFFD\\uFFFD\""},
        {"overlong three bytes", "\xE0\x80\xAF", false, "\"\\uFFFD\\uFFFD\\uFFFD\""},
        {"surrogate", "\xED\xA0\x80", false, "\"\\uFFFD\\uFFFD\\uFFFD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(is_utf8(r.name), r.utf8);
        EXPECT_EQ(json_string(r.name), r.json);
    }
}

TEST(ListJson, AddsTheBytesOfANameThatIsNotUtf8) {
    patch_directory directory;
    directory.entries = {{"caf\xE9\\x", 0, 0, 0, 0, 4}};
    EXPECT_EQ(list_json(directory),
              "{\n"
              "  \"entries\": [\n"
              "    {\"name\": \"caf\\uFFFD\\\\x\", \"name_hex\": \"636166e95c78\", "
              "\"compressed\": false, \"unpacked_size\": 0, \"packed_size\": 0, "
              "\"data_offset\": 0}\n"
              "  ],\n"
              "  \"entry_count\": 1,\n"
              "  \"unpacked_size\": 0,\n"
              "  \"packed_size\": 0\n"
              "}\n");
}

TEST(ListJson, ListsEveryEntryAndTheTotals) {
    patch_directory directory;
    directory.entries = {
        {"data\\AI.TXT", 0, 0, 0, 0, 4},
        {"x", 1, 100, 20, 0, 32},
    };
    EXPECT_EQ(list_json(directory),
              "{\n"
              "  \"entries\": [\n"
              "    {\"name\": \"data\\\\AI.TXT\", \"compressed\": false, \"unpacked_size\": 0, "
              "\"packed_size\": 0, \"data_offset\": 0},\n"
              "    {\"name\": \"x\", \"compressed\": true, \"unpacked_size\": 100, "
              "\"packed_size\": 20, \"data_offset\": 0}\n"
              "  ],\n"
              "  \"entry_count\": 2,\n"
              "  \"unpacked_size\": 100,\n"
              "  \"packed_size\": 20\n"
              "}\n");
}

} // namespace
