// Runs the patchinfo binary on patch files that patchmaker made and on hand-made broken ones:
// listing, verifying, the command line and standard output.

#include <zlib.h>

#include <cctype>
#include <functional>

#include "master_paths.h"
#include "patch_image.h"
#include "patchinfo_fixture.h"

namespace {

// The first table row that holds a backslash and is none of `taken`.
std::string other_row(const std::vector<std::string>& taken) {
    // Walks the table in its own order, so the result is the earliest row that qualifies. An empty
    // string means every row with a backslash is among `taken`; the caller asserts against that.
    for (uint32_t i = 0; i < master_path_count; ++i) {
        const std::string row = master_paths[i];
        bool used = false;
        for (const std::string& t : taken) {
            // A plain linear scan. `taken` holds only a few rows, and a row equal to any of them
            // counts as used.
            used = used || t == row;
        }
        if (!used && row.find('\\') != std::string::npos) {
            return row;
        }
    }
    return "";
}

// Splits a list line from the right: name (may hold blanks), kind, unpacked, packed, offset.
std::vector<std::string> split_list_line(const std::string& line) {
    // The fields are peeled from the right so that a name holding blanks, such as "scripts\network
    // scripts.lnk", stays in one piece. Only the four numeric or kind columns are cut at runs of
    // spaces.
    std::vector<std::string> fields;
    size_t end = line.size();
    for (int i = 0; i < 4; ++i) {
        // `start` is one past the last space before `end`, so the field runs from there up to
        // `end`. For "...stored   0   0   7", the first pass takes "7".
        const size_t start = line.find_last_of(' ', end - 1) + 1;
        fields.insert(fields.begin(), line.substr(start, end - start));
        // This skips the run of padding spaces before the field just taken, so the next field ends
        // at its last visible character.
        end = line.find_last_not_of(' ', start - 1) + 1;
    }
    // Whatever is left of the line, up to the column padding, is the name, and it goes in front as
    // fields[0].
    fields.insert(fields.begin(), line.substr(0, end));
    return fields;
}

// getline drops each '\n' and yields no empty last line for text ending in one, so a listing of a
// header, N entries and a summary gives N + 2 lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(Patchinfo, ListsVerifiesAndExtractsWhatPatchmakerPacked) {
    // `kind` is the word the list's kind column is expected to show for this file.
    struct source_file {
        std::string row;
        std::string content;
        const char* kind;
    };
    // A fourth row with a folder in it is taken from the table, so the four source rows differ
    // from each other.
    const std::string text_row =
        other_row({"color.pal", "data\\AI.TXT", "scripts\\network scripts.lnk"});
    // Without a free row the test cannot build its fourth file, so it stops here.
    ASSERT_FALSE(text_row.empty());
    std::string text;
    // The 400 lines cycle through only seven variants, so the text compresses well and is expected
    // as "compressed".
    for (int i = 0; i < 400; ++i) {
        text += "line " + std::to_string(i % 7) + " of a text that repeats itself\r\n";
    }
    // The 300 random bytes are expected to stay stored, the empty file is stored, and 20000 equal
    // bytes compress.
    std::vector<source_file> files = {
        {"color.pal", random_bytes(300, 1), "stored"},
        {"data\\AI.TXT", "", "stored"},
        {"scripts\\network scripts.lnk", std::string(20000, 'n'), "compressed"},
        {text_row, text, "compressed"},
    };
    // The patch holds its entries in table order.
    std::vector<source_file> in_order;
    // The source files are reordered into table order, which is the order the listing and the
    // offsets follow.
    for (uint32_t i = 0; i < master_path_count; ++i) {
        for (const source_file& f : files) {
            if (f.row == master_paths[i]) {
                in_order.push_back(f);
            }
        }
    }
    // The sizes are equal only if each row was found in the table exactly once.
    ASSERT_EQ(in_order.size(), files.size());
    for (const source_file& f : files) {
        write_file(dir / row_path(f.row), f.content);
    }
    // patchmaker runs in `dir` with no arguments, and the checks below expect it to write
    // patch000.dat there.
    ASSERT_EQ(run_program(dir, PATCHMAKER_PATH, {}).exit_status, 0);

    const run_result verified = patchinfo({"verify", "patch000.dat"});
    EXPECT_EQ(verified.exit_status, 0);
    EXPECT_EQ(verified.output, "patch000.dat: OK, 4 entries\n");
    EXPECT_EQ(verified.errors, "");

    const run_result listed = patchinfo({"list", "patch000.dat"});
    EXPECT_EQ(listed.exit_status, 0);
    const std::vector<std::string> lines = lines_of(listed.output);
    // Six lines: the header, one per entry, and the summary.
    ASSERT_EQ(lines.size(), 6u) << listed.output;
    uint64_t offset = 0;
    uint64_t unpacked_total = 0;
    for (size_t i = 0; i < in_order.size(); ++i) {
        SCOPED_TRACE(in_order[i].row);
        // lines[0] is the header, so entry i sits on line i + 1.
        const std::vector<std::string> fields = split_list_line(lines[i + 1]);
        EXPECT_EQ(fields[0], in_order[i].row);
        EXPECT_EQ(fields[1], in_order[i].kind);
        EXPECT_EQ(fields[2], std::to_string(in_order[i].content.size()));
        // The expected offset is the sum of the packed sizes before this entry, so the entries
        // must lie back to back from offset 0.
        EXPECT_EQ(fields[4], std::to_string(offset));
        const uint64_t packed = std::stoull(fields[3]);
        // Compression must actually pay for a compressed entry, and a stored entry's packed size
        // must equal its content.
        if (fields[1] == "compressed") {
            EXPECT_LT(packed, in_order[i].content.size());
        } else {
            EXPECT_EQ(packed, in_order[i].content.size());
        }
        offset += packed;
        unpacked_total += in_order[i].content.size();
    }
    // rfind(..., 0) == 0 tests for a prefix. The ratio at the end of the summary is left
    // unchecked.
    EXPECT_EQ(lines[5].rfind("4 entries, " + std::to_string(unpacked_total) + " bytes unpacked, " +
                                 std::to_string(offset) + " bytes packed, ratio ",
                             0),
              0u)
        << lines[5];

    const run_result json = patchinfo({"list", "--json", "patch000.dat"});
    EXPECT_EQ(json.exit_status, 0);
    // In the JSON output the backslash of the name is escaped as two backslashes, which appear as
    // four in this C++ literal.
    EXPECT_NE(
        json.output.find("{\"name\": \"scripts\\\\network scripts.lnk\", \"compressed\": true, "
                         "\"unpacked_size\": 20000, "),
        std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"entry_count\": 4,"), std::string::npos);

    // Without any NAME operands, extract writes every entry under the folder `out`.
    const run_result extracted = patchinfo({"extract", "patch000.dat", "out"});
    EXPECT_EQ(extracted.exit_status, 0) << extracted.errors;
    EXPECT_EQ(extracted.errors, "");
    for (const source_file& f : in_order) {
        SCOPED_TRACE(f.row);
        EXPECT_NE(extracted.output.find("extracted " + f.row + "\n"), std::string::npos);
        // row_path turns the backslash row into a real path, so "data\AI.TXT" lands in
        // out/data/AI.TXT.
        ASSERT_TRUE(fs::is_regular_file(dir / "out" / row_path(f.row)));
        EXPECT_TRUE(read_file(dir / "out" / row_path(f.row)) == f.content);
    }

    // Only the names asked for, matched ignoring case.
    const run_result picked = patchinfo({"extract", "patch000.dat", "picked", "COLOR.PAL"});
    EXPECT_EQ(picked.exit_status, 0) << picked.errors;
    // The report names the entry as the patch stores it ("color.pal"), not as it was asked for
    // ("COLOR.PAL").
    EXPECT_EQ(picked.output, "extracted color.pal\n");
    EXPECT_TRUE(read_file(dir / "picked" / "color.pal") == files[0].content);
    // Only the asked-for entry is written, so the folder of "data\AI.TXT" is not created.
    EXPECT_FALSE(fs::exists(dir / "picked" / "data"));
    const run_result unknown = patchinfo({"extract", "patch000.dat", "none", "nothere.txt"});
    // One unknown name fails the whole command with status 1.
    EXPECT_EQ(unknown.exit_status, 1);
    EXPECT_EQ(unknown.errors, "patchinfo: patch000.dat: no entry is named nothere.txt\n");
    // Nothing at all is written when a requested name is missing.
    EXPECT_FALSE(fs::exists(dir / "none" / "color.pal"));
}

TEST_F(Patchinfo, AcceptsAPatchOfEmptyFilesOnly) {
    // Such a patch has an empty data region: entry_count stands at offset 0, and every
    // entry's data_offset equals it.
    const std::vector<std::string> rows = {"color.pal", "data\\AI.TXT"};
    for (const std::string& row : rows) {
        // Every source file is empty, so patchmaker's data region holds zero bytes.
        write_file(dir / row_path(row), "");
    }
    ASSERT_EQ(run_program(dir, PATCHMAKER_PATH, {}).exit_status, 0);
    const std::string patch = read_file(dir / "patch000.dat");
    ASSERT_GE(patch.size(), 4u);
    // With no data before it, the directory's entry_count is the first four bytes of the file.
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(patch.data())), 2u); // entry_count

    const run_result verified = patchinfo({"verify", "patch000.dat"});
    EXPECT_EQ(verified.exit_status, 0);
    EXPECT_EQ(verified.output, "patch000.dat: OK, 2 entries\n");
    EXPECT_EQ(verified.errors, "");
    const run_result listed = patchinfo({"list", "patch000.dat"});
    EXPECT_EQ(listed.exit_status, 0);
    // The name column is padded to the longest name plus two: "data\AI.TXT" has 11 characters, so
    // "name" gets 9 spaces for a width of 13. With nothing unpacked, the ratio is "-".
    EXPECT_EQ(listed.output, "name         kind         unpacked     packed     offset\n"
                             "color.pal    stored              0          0          0\n"
                             "data\\AI.TXT  stored              0          0          0\n"
                             "2 entries, 0 bytes unpacked, 0 bytes packed, ratio -\n");
    const run_result extracted = patchinfo({"extract", "patch000.dat", "out"});
    EXPECT_EQ(extracted.exit_status, 0) << extracted.errors;
    EXPECT_EQ(extracted.output, "extracted color.pal\nextracted data\\AI.TXT\n");
    // tree lists the extracted folder's contents as relative paths with forward slashes. The
    // folder "data" is created for the second entry.
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"color.pal", "data", "data/AI.TXT"}));
    EXPECT_EQ(read_file(dir / "out" / "data" / "AI.TXT"), "");
}

TEST_F(Patchinfo, TakesEverythingAfterTwoDashesAsOperands) {
    patch_image image;
    add_stored(image, "-x.txt", "dash");
    const std::vector<uint8_t> bytes = assemble(image);
    // The same patch goes under two names that look like options, so only "--" can make them
    // operands.
    write_file(dir / "-p.dat", bytes);
    write_file(dir / "--json", bytes);

    const run_result verified = patchinfo({"verify", "--", "-p.dat"});
    EXPECT_EQ(verified.exit_status, 0) << verified.errors;
    // A count of 1 is written as "1 entry", in the singular.
    EXPECT_EQ(verified.output, "-p.dat: OK, 1 entry\n");
    // "--json" after "--" is the file of that name, listed as text.
    const run_result listed = patchinfo({"list", "--", "--json"});
    EXPECT_EQ(listed.exit_status, 0) << listed.errors;
    // Here the name column is 8 wide ("-x.txt" has 6 characters, plus two). This also shows the
    // text table, not JSON, was printed.
    EXPECT_EQ(listed.output.substr(0, listed.output.find('\n')),
              "name    kind         unpacked     packed     offset");
    const run_result extracted =
        patchinfo({"extract", "--force", "--", "-p.dat", "-out", "-x.txt"});
    EXPECT_EQ(extracted.exit_status, 0) << extracted.errors;
    EXPECT_EQ(extracted.output, "extracted -x.txt\n");
    EXPECT_EQ(read_file(dir / "-out" / "-x.txt"), "dash");
    // Before "--" the same word is an option.
    const run_result refused = patchinfo({"verify", "-p.dat"});
    // A usage error exits with status 2, unlike the status 1 of a bad file, and nothing goes to
    // standard output.
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.errors.substr(0, refused.errors.find('\n')),
              "patchinfo: unknown option '-p.dat' for verify");
    EXPECT_EQ(refused.output, "");
}

TEST_F(Patchinfo, FailsWhenStandardOutputCannotBeWritten) {
    patch_image image;
    add_stored(image, "color.pal", "abc");
    write_file(dir / "p.dat", assemble(image));
    stdout_target = "/dev/full"; // every write fails with "no space left"
    // Every command that prints anything is tried, including the ones that do not read a patch.
    const std::vector<std::vector<std::string>> commands = {
        {"list", "p.dat"},   {"list", "--json", "p.dat"},
        {"verify", "p.dat"}, {"extract", "p.dat", "out"},
        {"--help"},          {"--version"},
    };
    for (const std::vector<std::string>& args : commands) {
        // The label is the first and last argument, which is enough to tell the six commands
        // apart.
        SCOPED_TRACE(args[0] + " " + args.back());
        const run_result result = patchinfo(args);
        // A failed write to standard output turns an otherwise successful run into status 1, with
        // one fixed message on standard error.
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.errors, "patchinfo: cannot write to standard output\n");
    }
    // The files themselves were written; only the report of them was lost.
    EXPECT_EQ(read_file(dir / "out" / "color.pal"), "abc");
}

TEST_F(Patchinfo, GivesNamesInJsonAsUtf8TextOrAsBytes) {
    patch_image image;
    add_stored(image, "ut\xC3\xA9.txt", "u");   // "ute" with an acute accent, in UTF-8
    add_stored(image, "caf\xE9", "");           // the same letter in Latin-1: not UTF-8
    add_stored(image, "\xC0\xAF\\q\"\x01", ""); // an overlong '/', a quote, a control byte
    write_file(dir / "p.dat", assemble(image));
    // The second and third entries are empty, so both have data_offset 1, right after the first
    // entry's single byte.
    const run_result json = patchinfo({"list", "--json", "p.dat"});
    EXPECT_EQ(json.exit_status, 0) << json.errors;
    EXPECT_EQ(json.output, "{\n"
                           "  \"entries\": [\n"
                           "    {\"name\": \"ut\xC3\xA9.txt\", \"compressed\": false, "
                           "\"unpacked_size\": 1, \"packed_size\": 1, \"data_offset\": 0},\n"
                           "    {\"name\": \"caf\\uFFFD\", \"name_hex\": \"636166e9\", "
                           "\"compressed\": false, \"unpacked_size\": 0, \"packed_size\": 0, "
                           "\"data_offset\": 1},\n"
                           "    {\"name\": \"\\uFFFD\\uFFFD\\\\q\\\"\\u0001\", "
                           "\"name_hex\": \"c0af5c712201\", \"compressed\": false, "
                           "\"unpacked_size\": 0, \"packed_size\": 0, \"data_offset\": 1}\n"
                           "  ],\n"
                           "  \"entry_count\": 3,\n"
                           "  \"unpacked_size\": 1,\n"
                           "  \"packed_size\": 1\n"
                           "}\n");
    // The table for people keeps escaping every byte that is not printable ASCII.
    const run_result text = patchinfo({"list", "p.dat"});
    EXPECT_EQ(text.exit_status, 0) << text.errors;
    const std::vector<std::string> lines = lines_of(text.output);
    // A header, three entries and the summary.
    ASSERT_EQ(lines.size(), 5u) << text.output;
    // Here each byte outside printable ASCII becomes \xHH with uppercase hex, while the backslash
    // and the quote stay as they are.
    EXPECT_EQ(split_list_line(lines[1])[0], "ut\\xC3\\xA9.txt");
    EXPECT_EQ(split_list_line(lines[2])[0], "caf\\xE9");
    EXPECT_EQ(split_list_line(lines[3])[0], "\\xC0\\xAF\\q\"\\x01");
}

// A patch file with one fault, what verify prints about it, and whether list fails too.
struct broken_case {
    // Shown in SCOPED_TRACE and used as the label in known_patches.
    std::string label;
    std::vector<uint8_t> bytes;
    // This is empty when the directory cannot be read, since verify then prints nothing to
    // standard output.
    std::string out;   // verify's standard output
    // This is empty when the directory is sound and the faults are only in entries. The test uses
    // it to decide whether list must fail.
    std::string error; // the one-line error of a file whose directory cannot be read
};

std::vector<broken_case> broken_cases() {
    // This makes 2003 bytes, the size the zlib cases below give or test against.
    const std::string text = std::string(2000, 'a') + "end";
    const std::string stream = zlib_stream(text);
    // The sound patch: "abc" stored at offset 0, an empty entry at 3, and the compressed text also
    // at 3, ending at data_end.
    const auto base = [&] {
        patch_image image;
        add_stored(image, "color.pal", "abc");
        add_stored(image, "data\\AI.TXT", "");
        add_compressed(image, "text\\big.txt", text);
        return image;
    };
    const patch_image sound = base();
    const std::vector<uint8_t> sound_bytes = assemble(sound);
    // The file's last 8 bytes are the trailer: directory_size at length - 8 and file_size at
    // length - 4.
    const uint64_t length = sound_bytes.size();
    const uint64_t data_end = sound.data.size(); // where entry_count stands
    const auto n = [](uint64_t value) { return std::to_string(value); };
    // Each case changes a fresh copy of the base image, so no fault carries over into another
    // case.
    const auto with_image = [&](const std::function<void(patch_image&)>& change) {
        patch_image image = base();
        change(image);
        return assemble(image);
    };
    // For faults that assemble could not produce, this patches the finished bytes of the sound
    // file.
    const auto with_bytes = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> bytes = sound_bytes;
        change(bytes);
        return bytes;
    };
    // This writes one 32-bit field at an absolute file offset and leaves everything else sound.
    const auto with_field = [&](uint64_t offset, uint32_t value) {
        return with_bytes([=](std::vector<uint8_t>& bytes) { put_u32(&bytes[offset], value); });
    };
    // resize(3) keeps only "abc" in the data region, dropping the old stream. The third block is
    // then rebuilt around the given packed bytes and unpacked_size, so its data still starts at
    // offset 3.
    const auto with_third_entry = [&](const std::string& packed, uint32_t unpacked_size) {
        return with_image([=](patch_image& image) {
            image.data.resize(3);
            image.blocks.pop_back();
            add_raw_entry(image, "text\\big.txt", 1, unpacked_size, packed);
        });
    };
    // The verify line for one entry, numbered from 1, with the name and data offset that the
    // directory gives.
    const auto entry_line = [](int number, const std::string& name, uint64_t offset,
                               const std::string& text_) {
        return "entry " + std::to_string(number) + " \"" + name + "\" at offset " +
               std::to_string(offset) + ": " + text_ + "\n";
    };
    const std::string not_ok = "bad.dat: NOT OK, 1 problem in 3 entries\n";
    // The Adler-32 of the 2003-byte text, with zlib's initial value taken from adler32(0, nullptr,
    // 0).
    const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()),
                                static_cast<uInt>(text.size()));
    char adler_text[64];
    // The "wrong Adler-32" case flips the file's last data byte, which is the low byte of the
    // big-endian Adler-32 trailer. So the stored value reads adler ^ 0xFF.
    std::snprintf(adler_text, sizeof adler_text,
                  "Adler-32 is %08X, but the inflated data's is %08X",
                  static_cast<unsigned>(adler ^ 0xFF), static_cast<unsigned>(adler));
    // Each info block is 17 fixed bytes plus its name: name_length 4, name, is_compressed 1,
    // unpacked_size 4, packed_size 4, data_offset 4. After the 4-byte entry_count come block 1 (9
    // + 17 = 26) and block 2 (11 + 17 = 28). The third block, "text\big.txt", is 12 + 17 = 29
    // bytes, and the three blocks add up to the 83 bytes named below.
    const uint64_t third_block = data_end + 4 + 26 + 28;

    return {
        {"empty file",
         {},
         "",
         "not a patch file (the file is 0 bytes long, shorter than its 8-byte trailer)"},
        {"shorter than the trailer",
         {1, 2, 3, 4, 5},
         "",
         "not a patch file (the file is 5 bytes long, shorter than its 8-byte trailer)"},
        {"truncated", std::vector<uint8_t>(sound_bytes.begin(), sound_bytes.end() - 10), "",
         "not a patch file (file_size " + n(get_u32(&sound_bytes[length - 14])) +
             " does not match the file length " + n(length - 10) + ")"},
        {"file_size mismatch", with_field(length - 4, static_cast<uint32_t>(length + 1)), "",
         "not a patch file (file_size " + n(length + 1) + " does not match the file length " +
             n(length) + ")"},
        {"directory_size too big", with_field(length - 8, 4000), "",
         "not a patch file (directory_size 4000 exceeds the file's length " + n(length) + ")"},
        {"directory_size too small", with_field(length - 8, 2), "",
         "not a patch file (directory_size 2 is too small to hold entry_count)"},
        {"entry_count zero", with_field(data_end, 0), "",
         "entry_count is 0; a patch file holds at least one entry"},
        {"entry_count too large for the directory", with_field(data_end, 1000), "",
         "entry_count 1000 is too large for the 83 bytes of info blocks"},
        {"entry_count above the blocks", with_field(data_end, 4), "",
         "entry_count 4, but the directory holds only 3 info blocks"},
        {"entry_count below the blocks", with_field(data_end, 2), "",
         "29 bytes follow the last of the 2 info blocks that entry_count announces"},
        {"name_length past the directory", with_field(data_end + 4 + 26, 4000), "",
         "info block 2 at offset " + n(data_end + 30) +
             " (name_length 4000) runs past the "
             "directory's end at offset " +
             n(length - 8)},
        {"offsets leave a gap", with_field(third_block + 4 + 12 + 1 + 8, 4),
         entry_line(3, "text\\big.txt", 4,
                    "data_offset 4 leaves a gap after the entry before (expected 3)") +
             not_ok,
         ""},
        {"offsets overlap", with_field(third_block + 4 + 12 + 1 + 8, 2),
         entry_line(3, "text\\big.txt", 2, "data_offset 2 overlaps the entry before (expected 3)") +
             not_ok,
         ""},
        {"packed_size points outside",
         with_field(third_block + 4 + 12 + 1 + 4, static_cast<uint32_t>(stream.size() + 100)),
         entry_line(3, "text\\big.txt", 3,
                    "packed_size " + n(stream.size() + 100) +
                        " at data_offset 3 runs past the data region, which ends at " +
                        n(data_end)) +
             "data region: the entries' packed sizes add up to " + n(data_end + 100) +
             ", but entry_count stands at offset " + n(data_end) + "\n" +
             "bad.dat: NOT OK, 2 problems in 3 entries\n",
         ""},
        {"stored sizes unequal", with_field(data_end + 4 + 4 + 9 + 1, 4),
         entry_line(1, "color.pal", 0,
                    "stored entry's packed_size 3 differs from its "
                    "unpacked_size 4") +
             not_ok,
         ""},
        {"is_compressed neither 0 nor 1",
         with_bytes([&](std::vector<uint8_t>& bytes) { bytes[data_end + 4 + 4 + 9] = 2; }),
         entry_line(1, "color.pal", 0, "is_compressed is 2, neither 0 nor 1") + not_ok, ""},
        {"compressed entry longer than its file", with_image([](patch_image& image) {
             // The block now claims compression with unpacked_size 2, while its packed_size is
             // still 3.
             image.blocks[0].is_compressed = 1;
             image.blocks[0].unpacked_size = 2;
         }),
         entry_line(1, "color.pal", 0,
                    "compressed entry's packed_size 3 exceeds its "
                    "unpacked_size 2") +
             not_ok,
         ""},
        {"invalid zlib stream",
         with_bytes([](std::vector<uint8_t>& bytes) { bytes[3 + 2] = 0x07; }),
         entry_line(3, "text\\big.txt", 3, "invalid zlib stream (invalid block type)") + not_ok,
         ""},
        {"zlib header of another level",
         with_bytes([](std::vector<uint8_t>& bytes) { bytes[3 + 1] = 0x9C; }),
         entry_line(3, "text\\big.txt", 3, "zlib header is 78 9C, not 78 01") + not_ok, ""},
        {"wrong Adler-32",
         with_bytes([&](std::vector<uint8_t>& bytes) { bytes[data_end - 1] ^= 0xFF; }),
         entry_line(3, "text\\big.txt", 3, adler_text) + not_ok, ""},
        {"zlib stream cut short", with_third_entry(stream.substr(0, stream.size() / 2), 2003),
         entry_line(3, "text\\big.txt", 3,
                    "zlib stream is incomplete (its " + n(stream.size() / 2) +
                        " bytes end inside the deflate data)") +
             not_ok,
         ""},
        {"zlib stream without its Adler-32",
         with_third_entry(stream.substr(0, stream.size() - 4), 2003),
         entry_line(3, "text\\big.txt", 3, "zlib stream ends without its Adler-32") + not_ok, ""},
        {"bytes after the zlib stream", with_third_entry(stream + "xy", 2003),
         entry_line(3, "text\\big.txt", 3, "2 bytes follow the zlib stream's Adler-32") + not_ok,
         ""},
        {"stream longer than unpacked_size", with_third_entry(stream, 2002),
         entry_line(3, "text\\big.txt", 3, "zlib stream inflates to more than unpacked_size 2002") +
             not_ok,
         ""},
        {"stream shorter than unpacked_size", with_third_entry(stream, 2004),
         entry_line(3, "text\\big.txt", 3,
                    "zlib stream inflates to 2003 bytes, not "
                    "unpacked_size 2004") +
             not_ok,
         ""},
        {"name with a NUL byte", with_image([](patch_image& image) {
             // The explicit length 9 keeps the NUL inside the name. Otherwise the string would
             // stop at "col".
             image.blocks[0].name = std::string("col\0r.pal", 9);
         }),
         entry_line(1, "col\\x00r.pal", 0, "name has byte 0x00 at position 3") + not_ok, ""},
        {"names equal ignoring case",
         with_image([](patch_image& image) { image.blocks[1].name = "COLOR.PAL"; }),
         entry_line(2, "COLOR.PAL", 3,
                    "name is the same file on Windows as entry 1 (\"color.pal\")") +
             not_ok,
         ""},
        {"names equal but for a trailing dot",
         with_image([](patch_image& image) { image.blocks[1].name = "color.pal."; }),
         entry_line(2, "color.pal.", 3,
                    "name is the same file on Windows as entry 1 (\"color.pal\")") +
             not_ok,
         ""},
        {"names equal but for a folder's trailing dot and space",
         with_image([](patch_image& image) {
             // "c. " as a folder is refused outright, and Windows trims a folder's trailing dot
             // and space, so it also meets "C" of the second entry.
             image.blocks[0].name = "c. \\d.txt";
             image.blocks[1].name = "C\\d.txt";
         }),
         entry_line(1, "c. \\d.txt", 0, refused_name("c. \\d.txt")) +
             entry_line(2, "C\\d.txt", 3,
                        "name is the same file on Windows as entry 1 (\"c. \\d.txt\")") +
             "bad.dat: NOT OK, 2 problems in 3 entries\n",
         ""},
        {"file that another entry needs as a folder",
         with_image([](patch_image& image) { image.blocks[0].name = "DATA"; }),
         entry_line(1, "DATA", 0,
                    "name is the same file on Windows as a folder of entry 2 (\"data\\AI.TXT\")") +
             not_ok,
         ""},
        {"Windows device names", with_image([](patch_image& image) {
             // Each name carries a reserved device name before its extension, one of them inside a
             // folder, so all three entries are refused.
             image.blocks[0].name = "aux.txt";
             image.blocks[1].name = "text\\COM1.TXT";
             image.blocks[2].name = "nul.msg";
         }),
         entry_line(1, "aux.txt", 0, refused_name("aux.txt")) +
             entry_line(2, "text\\COM1.TXT", 3, refused_name("text\\COM1.TXT")) +
             entry_line(3, "nul.msg", 3, refused_name("nul.msg")) +
             "bad.dat: NOT OK, 3 problems in 3 entries\n",
         ""},
        {"trailing space",
         with_image([](patch_image& image) { image.blocks[1].name = "data\\AI.TXT "; }),
         entry_line(2, "data\\AI.TXT ", 3, refused_name("data\\AI.TXT ")) + not_ok, ""},
        {"character Windows refuses",
         with_image([](patch_image& image) { image.blocks[1].name = "data\\A|I.TXT"; }),
         entry_line(2, "data\\A|I.TXT", 3, refused_name("data\\A|I.TXT")) + not_ok, ""},
        {"parent component",
         with_image([](patch_image& image) { image.blocks[1].name = "..\\evil"; }),
         entry_line(2, "..\\evil", 3, refused_name("..\\evil")) + not_ok, ""},
        {"drive letter", with_image([](patch_image& image) { image.blocks[1].name = "C:\\x"; }),
         entry_line(2, "C:\\x", 3, refused_name("C:\\x")) + not_ok, ""},
        {"absolute name", with_image([](patch_image& image) { image.blocks[1].name = "\\abs"; }),
         entry_line(2, "\\abs", 3, refused_name("\\abs")) + not_ok, ""},
    };
}

TEST_F(Patchinfo, NamesTheFaultOfEachBrokenFile) {
    // Every case has exactly one fault, yet verify exits with 1 whether the fault is in the
    // directory or in an entry.
    for (const broken_case& c : broken_cases()) {
        SCOPED_TRACE(c.label);
        write_file(dir / "bad.dat", c.bytes);
        const run_result verified = patchinfo({"verify", "bad.dat"});
        EXPECT_EQ(verified.exit_status, 1);
        EXPECT_EQ(verified.output, c.out);
        // A directory fault is one line on standard error, prefixed with the program and the file
        // name.
        const std::string error = c.error.empty() ? "" : "patchinfo: bad.dat: " + c.error + "\n";
        EXPECT_EQ(verified.errors, error);
        // list needs only the directory, so it fails exactly when the directory is broken.
        const run_result listed = patchinfo({"list", "bad.dat"});
        // For an entry-only fault (empty `error`), list still succeeds because it never reads the
        // data.
        EXPECT_EQ(listed.exit_status, c.error.empty() ? 0 : 1);
        EXPECT_EQ(listed.errors, error);
    }
}

// Every patch file the reader's tests know: the fuzz corpus, the broken files above, and a few
// whose names meet on Windows.
std::vector<std::pair<std::string, std::vector<uint8_t>>> known_patches() {
    // Each patch is paired with a label for SCOPED_TRACE.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> patches;
    std::vector<fs::path> seeds;
    for (const auto& item : fs::directory_iterator(FUZZ_CORPUS_DIR)) {
        seeds.push_back(item.path());
    }
    // Directory iteration has no set order, so the seeds are sorted to keep the run repeatable.
    std::sort(seeds.begin(), seeds.end());
    for (const fs::path& seed : seeds) {
        const std::string bytes = read_file(seed);
        patches.emplace_back("seed " + seed.filename().string(),
                             std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // The range binds a temporary vector that lives for the whole loop, so moving the bytes out of
    // each case is allowed.
    for (broken_case& c : broken_cases()) {
        patches.emplace_back(c.label, std::move(c.bytes));
    }
    patch_image sub_first;
    // "Data\Sub" is a file where an earlier entry needs a folder, differing only in letter case,
    // and "DATA\y.txt" uses the same folder in a third case.
    add_stored(sub_first, "data\\sub\\x.txt", "x");
    add_stored(sub_first, "Data\\Sub", "a file where a folder is");
    add_stored(sub_first, "DATA\\y.txt", "y");
    patches.emplace_back("a later file names a folder", assemble(sub_first));
    patch_image cases;
    // "maps" and "MAPS" must end up as one folder, and "maps.txt" is a separate name that shares
    // only a prefix with it.
    add_stored(cases, "maps\\a.map", "a");
    add_compressed(cases, "MAPS\\b.map", std::string(5000, 'b'));
    add_stored(cases, "maps.txt", "");
    patches.emplace_back("folders in two letter cases", assemble(cases));
    return patches;
}

// verify says OK only for a patch that extract writes whole into an empty folder.
TEST_F(Patchinfo, ExtractsEveryPatchThatVerifyCallsSound) {
    // Counts the patches that reach the extraction checks, so the closing check can tell the
    // property was really tried.
    int sound_count = 0;
    int number = 0;
    for (const auto& [label, bytes] : known_patches()) {
        SCOPED_TRACE(label);
        write_file(dir / "p.dat", bytes);
        const run_result verified = patchinfo({"verify", "p.dat"});
        // Patches that verify rejects are skipped; only the sound ones are held to the promise.
        if (verified.exit_status != 0) {
            continue;
        }
        ++sound_count;
        // Each sound patch extracts into a new numbered folder, so the folder is always empty and
        // no --force is needed.
        const std::string out = "out" + std::to_string(number++);
        const run_result listed = patchinfo({"list", "--json", "p.dat"});
        const run_result extracted = patchinfo({"extract", "p.dat", out});
        EXPECT_EQ(extracted.exit_status, 0);
        EXPECT_EQ(extracted.errors, "");
        // One "extracted" line and one file for each entry.
        const size_t entry_count =
            std::stoul(listed.output.substr(listed.output.find("\"entry_count\": ") + 15));
        // extract prints one line per entry, so the count of newlines must equal entry_count.
        EXPECT_EQ(
            static_cast<size_t>(std::count(extracted.output.begin(), extracted.output.end(), '\n')),
            entry_count);
        size_t file_count = 0;
        // Only regular files are counted, since the folders that extract creates would inflate the
        // count.
        for (const auto& item : fs::recursive_directory_iterator(dir / out)) {
            file_count += item.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(file_count, entry_count);
    }
    // Six sound seeds of the corpus and the patch of two letter cases: the property was tried.
    EXPECT_GE(sound_count, 7);
}

TEST_F(Patchinfo, FollowsCommandLineConventions) {
    struct usage_case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string first_line; // of stdout for status 0, of stderr otherwise
    };
    // first_line checks only the first line of output, so usage text after an error line is left
    // free.
    const std::vector<usage_case> cases = {
        {"help", {"--help"}, 0, "usage: patchinfo list [--json] FILE"},
        {"version", {"--version"}, 0, "patchinfo " PATCHINFO_VERSION},
        {"no command", {}, 2, "patchinfo: no command given"},
        {"unknown command", {"show", "x"}, 2, "patchinfo: unknown command 'show'"},
        {"no file", {"verify"}, 2, "patchinfo: verify needs a FILE"},
        {"two files", {"list", "a", "b"}, 2, "patchinfo: list takes one FILE"},
        {"option of another command",
         {"list", "--force", "a"},
         2,
         "patchinfo: unknown option '--force' for list"},
        {"missing file", {"list", "nothere.dat"}, 1, "patchinfo: nothere.dat: no such file"},
        {"directory", {"verify", "."}, 1, "patchinfo: .: not a regular file"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.label);
        const run_result result = patchinfo(c.args);
        EXPECT_EQ(result.exit_status, c.status);
        // A success must print to standard output and an error to standard error.
        const std::string& text = c.status == 0 ? result.output : result.errors;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
        // The other stream must stay empty in either case.
        EXPECT_EQ(c.status == 0 ? result.errors : result.output, "");
    }
}

// The forms of a man page source's SYNOPSIS, one per line as --help writes them: the words of
// each macro line joined (alternating fonts without a space, as troff sets them), italic
// words in capitals, "\-" as "-".
std::vector<std::string> man_synopsis(const std::string& page) {
    // Forms are collected between .br lines. A form still open when the page ends is added after
    // the loop.
    std::vector<std::string> forms;
    std::string form;
    bool is_inside = false;
    for (const std::string& line : lines_of(page)) {
        // Any .SH starts a new section, and only the SYNOPSIS section is read.
        if (line.rfind(".SH", 0) == 0) {
            is_inside = line == ".SH SYNOPSIS";
            continue;
        }
        if (!is_inside) {
            continue;
        }
        if (line == ".br") {
            forms.push_back(form);
            form.clear();
            continue;
        }
        // The macro is the first word of the line, for example ".B" or ".RB".
        const std::string macro = line.substr(0, line.find(' '));
        std::vector<std::string> words;
        // Words are split at spaces, and a quoted word keeps its spaces. An unclosed quote runs to
        // the end of the line.
        for (size_t at = macro.size(); at < line.size();) {
            if (line[at] == ' ') {
                ++at;
                continue;
            }
            const bool is_quoted = line[at] == '"';
            const size_t start = at + (is_quoted ? 1 : 0);
            const size_t end = line.find(is_quoted ? '"' : ' ', start);
            words.push_back(line.substr(start, end - start));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        // A three-letter macro alternates between its two fonts, so word k takes macro[1] when k
        // is even and macro[2] when k is odd. For example, ".RB [ \-\-json ]" gives "[", "--json",
        // "]" joined as "[--json]".
        const bool is_alternating = macro.size() == 3; // .RB, .RI, .BR, ...
        std::string text;
        for (size_t k = 0; k < words.size(); ++k) {
            // A two-letter macro such as ".B" or ".I" sets every word in its single font.
            const char font = is_alternating ? macro[1 + k % 2] : macro[1];
            std::string word = words[k];
            // Only the backslash is erased, so "\-\-force" becomes "--force".
            for (size_t at; (at = word.find("\\-")) != std::string::npos;) {
                word.erase(at, 1);
            }
            // Italic words are written in capitals, the way --help shows placeholders, so ".I
            // FILE" and ".I file" both give FILE.
            if (font == 'I') {
                std::transform(word.begin(), word.end(), word.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            }
            // Words under a one-font macro are separated by single spaces, while alternating fonts
            // join with no space.
            text += (k > 0 && !is_alternating ? " " : "") + word;
        }
        // The macro lines of one form are joined with single spaces.
        form += (form.empty() ? "" : " ") + text;
    }
    if (!form.empty()) {
        forms.push_back(form);
    }
    return forms;
}

// --help, the man page and the README give each command's arguments the same way, so that
// nowhere does a NAME seem to come without a DIR before it.
TEST_F(Patchinfo, HelpManPageAndReadmeShowOneSynopsis) {
    const run_result help = patchinfo({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    const std::vector<std::string> expected = {
        "patchinfo list [--json] FILE",
        "patchinfo verify FILE",
        "patchinfo extract [--force] FILE [DIR [NAME...]]",
        "patchinfo --help | --version",
    };
    const std::vector<std::string> lines = lines_of(help.output);
    ASSERT_GE(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        // Every line after the first is indented by seven spaces, the width of "usage: ", so the
        // forms line up.
        EXPECT_EQ(lines[i], (i == 0 ? "usage: " : "       ") + expected[i]);
    }
    // The man page must yield the same four forms in the same order.
    EXPECT_EQ(man_synopsis(read_file(PATCHINFO_MAN_PAGE)), expected);
    // The README's list of commands opens each item with the form, without the program's name.
    const std::string readme = read_file(PROJECT_README);
    // The last form, --help | --version, is not required to appear in the README.
    for (size_t i = 0; i + 1 < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        // Each item reads like "- `list [--json] FILE`: ", the form without the leading "patchinfo
        // ".
        const std::string item =
            "- `" + expected[i].substr(std::string("patchinfo ").size()) + "`: ";
        EXPECT_NE(readme.find(item), std::string::npos) << item;
    }
}

TEST_F(Patchinfo, VersionNamesTheCopyrightAndTheLicense) {
    const run_result result = patchinfo({"--version"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, "patchinfo " PATCHINFO_VERSION "\n"
                             "Copyright (c) 2026 the patchmaker developers\n"
                             "License: MIT <https://opensource.org/license/mit>\n"
                             "This is free software: you are free to change and redistribute it.\n"
                             "There is NO WARRANTY, to the extent permitted by law.\n");
    // Standard error must stay empty.
    EXPECT_EQ(result.errors, "");
}

} // namespace
