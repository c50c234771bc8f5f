#include "patch_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "layout.h"
#include "patch_image.h"
#include "path_name.h"
#include "temp_folder.h"
#include "test_data.h"
#include "test_files.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- Inputs, all from fixed seeds ----

bytes random_input(uint64_t size, uint64_t seed) {
    return as_bytes(random_bytes(size, seed));
}

// Words and line ends, the kind of text a game's data files hold: it compresses well but not
// to nothing.
bytes text_like(size_t size, uint32_t seed) {
    static const char* const words[] = {"the",   "critter", "moves",  "to",      "tile",
                                        "12345", "script",  "PRO",    "\\art\\", "damage",
                                        "=",     "0x1F",    "dialog", "END",     "Lantern"};
    std::mt19937 generator(seed);
    bytes out;
    while (out.size() < size) {
        const std::string word = words[generator() % std::size(words)];
        out.insert(out.end(), word.begin(), word.end());
        out.push_back(generator() % 9 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

// Runs of one byte, from a single byte up to a few thousand: long matches at every distance.
bytes long_runs(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    bytes out;
    while (out.size() < size) {
        const auto value = static_cast<uint8_t>(generator());
        out.insert(out.end(), 1 + generator() % 3000, value);
    }
    out.resize(size);
    return out;
}

// ---- The reference compressor: zlib fed one byte of input and one of output per call ----

int deflate_one_byte_per_call(uint8_t* dest, uint32_t capacity, const uint8_t* src, uint32_t length,
                              uint32_t* stream_length) {
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(src);
    stream.avail_in = length;
    stream.next_out = dest;
    stream.avail_out = capacity;
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    if (deflateInit_(&stream, compression_level, ZLIB_VERSION,
                     static_cast<int>(sizeof(z_stream))) != Z_OK) {
        return -2;
    }
    while (stream.total_in != length && stream.total_out < capacity) {
        stream.avail_in = 1;
        stream.avail_out = 1;
        if (deflate(&stream, Z_NO_FLUSH) != Z_OK) {
            (void)deflateEnd(&stream);
            return -3;
        }
    }
    for (;;) {
        stream.avail_out = 1;
        const int result = deflate(&stream, Z_FINISH);
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK) {
            (void)deflateEnd(&stream);
            return -3;
        }
    }
    *stream_length = static_cast<uint32_t>(stream.total_out);
    return deflateEnd(&stream) == Z_OK ? 0 : -4;
}

// The reference stream of `data`, or an empty vector when the reference failed.
bytes reference_stream(const bytes& data) {
    bytes out(packed_capacity(static_cast<uint32_t>(data.size())));
    uint32_t length = 0;
    if (deflate_one_byte_per_call(out.data(), static_cast<uint32_t>(out.size()), data.data(),
                                  static_cast<uint32_t>(data.size()), &length) != 0) {
        return {};
    }
    out.resize(length);
    return out;
}

// Inflates one complete zlib stream that must use up `stream` exactly. Fails the test otherwise.
bytes inflate_stream(const bytes& stream, size_t expected_size) {
    bytes out(expected_size + 1); // one spare byte shows a stream that yields too much
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes left after the stream's end";
    out.resize(z.total_out);
    (void)inflateEnd(&z);
    return out;
}

// Checks what every stored zlib stream must show: the header of a level-1 stream with the
// default window, the Adler-32 of the input last and most significant byte first, and the input
// itself when inflated.
void expect_valid_stream(const bytes& stream, const bytes& input) {
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], zlib_header[0]); // deflate, 32 KiB window: 0x78
    EXPECT_EQ(stream[1], zlib_header[1]); // fastest level; the check bits make 0x7801 % 31 == 0
    const uLong adler =
        adler32(adler32(0, nullptr, 0), input.data(), static_cast<uInt>(input.size()));
    const size_t end = stream.size();
    EXPECT_EQ(stream[end - 4], static_cast<uint8_t>(adler >> 24));
    EXPECT_EQ(stream[end - 3], static_cast<uint8_t>(adler >> 16));
    EXPECT_EQ(stream[end - 2], static_cast<uint8_t>(adler >> 8));
    EXPECT_EQ(stream[end - 1], static_cast<uint8_t>(adler));
    EXPECT_TRUE(inflate_stream(stream, input.size()) == input) << "does not inflate back";
}

// A file whose stream is exactly as long as the file. Found by search, at test time: a prefix
// of 200 fixed-seed random bytes below 144 (each costs eight bits in deflate's fixed code, so
// the prefix alone grows by eight bytes of header, block codes and checksum) followed by one
// repeat of its first m bytes. The repeat costs about the same few bytes whatever m is, so as
// m grows the file's length walks past the stream's length one byte at a time. With zlib
// 1.2.13 the tie falls at m = 11, a 211-byte file. Empty when no m ties.
bytes find_tie_input() {
    std::mt19937 generator(20240611);
    bytes prefix(200);
    for (uint8_t& b : prefix) {
        b = static_cast<uint8_t>(generator() % 144);
    }
    for (size_t m = 3; m <= 258; ++m) {
        bytes candidate = prefix;
        candidate.insert(candidate.end(), prefix.begin(), prefix.begin() + static_cast<long>(m));
        if (reference_stream(candidate).size() == candidate.size()) {
            return candidate;
        }
    }
    return {};
}

// An info block as the patch file's reader expects it, built without the writer's code.
bytes block_bytes(const std::string& name, uint8_t is_compressed, uint32_t unpacked_size,
                  uint32_t packed_size, uint32_t data_offset) {
    return as_bytes(
        info_block_bytes({name, is_compressed, unpacked_size, packed_size, data_offset}));
}

bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- deflate_buffer ----

// One deflater serves every call of a test, as one serves every file of a run, so that each
// comparison below also checks that a reset stream makes the bytes of a fresh one.
class DeflateBuffer : public testing::Test {
  protected:
    void TearDown() override {
        faults = {};
        end_deflater(&d);
    }

    deflater d = new_deflater();
};

TEST_F(DeflateBuffer, MatchesOneBytePerCallFeeding) {
    const bytes tie = find_tie_input();
    ASSERT_FALSE(tie.empty()) << "no input of the search ties; the zlib in use may differ";
    struct row {
        const char* name;
        bytes input;
    };
    const row rows[] = {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"222 random, the capacity's closest margin", random_input(222, 1)},
        {"223 random", random_input(223, 2)},
        {"222 text", text_like(222, 3)},
        {"223 runs", long_runs(223, 4)},
        {"4 KiB text", text_like(4096, 5)},
        {"5000 random", random_input(5000, 6)},
        {"6 KiB runs", long_runs(6144, 7)},
        {"64 KiB random", random_input(65536, 8)},
        {"64 KiB text", text_like(65536, 9)},
        {"64 KiB runs", long_runs(65536, 10)},
        {"64 KiB + 1 of one byte", bytes(65537, 0x00)},
        {"1 MiB + 17 random", random_input((1u << 20) + 17, 11)},
        {"1 MiB + 17 text", text_like((1u << 20) + 17, 12)},
        {"1.5 MiB runs", long_runs(3u << 19, 13)},
        {"tie: the stream is as long as the input", tie},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto length = static_cast<uint32_t>(r.input.size());
        const uint32_t capacity = packed_capacity(length);
        bytes stream(capacity);
        uint32_t stream_length = 0;
        ASSERT_EQ(
            deflate_buffer(&d, stream.data(), capacity, r.input.data(), length, &stream_length), 0);
        EXPECT_LT(stream_length, capacity) << "the capacity must leave room to spare";
        stream.resize(stream_length);

        const bytes reference = reference_stream(r.input);
        ASSERT_FALSE(reference.empty()) << "the reference compressor failed";
        EXPECT_TRUE(stream == reference)
            << "stream differs from one-byte feeding: " << stream.size() << " vs "
            << reference.size() << " bytes";
        expect_valid_stream(stream, r.input);
    }
}

TEST_F(DeflateBuffer, SmallStreamsAreTheKnownBytes) {
    struct row {
        const char* name;
        bytes input;
        bytes expected;
    };
    const row rows[] = {
        // header, an empty fixed block, Adler-32 of nothing (1)
        {"empty", {}, {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}},
        // header, a fixed block of three literals, Adler-32 0x024D0127
        {"abc",
         as_bytes("abc"),
         {0x78, 0x01, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto length = static_cast<uint32_t>(r.input.size());
        bytes stream(packed_capacity(length));
        uint32_t stream_length = 0;
        ASSERT_EQ(deflate_buffer(&d, stream.data(), static_cast<uint32_t>(stream.size()),
                                 r.input.data(), length, &stream_length),
                  0);
        stream.resize(stream_length);
        EXPECT_EQ(stream, r.expected);
    }
}

TEST_F(DeflateBuffer, ReportsWhichZlibCallFailed) {
    struct row {
        const char* name;
        int zlib_failure;
        int expected;
    };
    const row rows[] = {
        {"deflateInit_", 1, deflate_init_failed},
        {"deflate", 2, deflate_call_failed},
        {"deflateReset", 3, deflate_reset_failed},
    };
    const bytes inputs[] = {{}, text_like(4096, 14)};
    for (const row& r : rows) {
        for (const bytes& input : inputs) {
            SCOPED_TRACE(testing::Message() << r.name << ", " << input.size() << " bytes");
            faults.zlib_failure = r.zlib_failure;
            const auto length = static_cast<uint32_t>(input.size());
            bytes stream(packed_capacity(length));
            uint32_t stream_length = 0;
            deflater fresh = new_deflater(); // deflateInit_ runs only for a stream not ready
            EXPECT_EQ(deflate_buffer(&fresh, stream.data(), static_cast<uint32_t>(stream.size()),
                                     input.data(), length, &stream_length),
                      r.expected);
            end_deflater(&fresh);
        }
    }
}

// A buffer smaller than the stream (only a capacity capped near 4 GiB can be) is reported as
// such, without writing past the buffer, whether the room runs out while feeding or finishing.
TEST_F(DeflateBuffer, ReportsAStreamThatOutgrowsItsBuffer) {
    const bytes input = random_input(4096, 21);
    for (uint32_t capacity : {1u, 64u, 4096u}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        bytes stream(capacity + 16, 0xA5);
        uint32_t stream_length = 0;
        EXPECT_EQ(deflate_buffer(&d, stream.data(), capacity, input.data(),
                                 static_cast<uint32_t>(input.size()), &stream_length),
                  deflate_no_room);
        for (size_t i = capacity; i < stream.size(); ++i) {
            ASSERT_EQ(stream[i], 0xA5) << "byte " << i << " past the buffer was written";
        }
    }
}
// ---- pack_entry, append_entry and finish_patch on real files ----

// A fresh directory holding an empty patch file and an empty temp file, both open in the run
// record as the driver would leave them before the walk.
class PatchFiles : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        patch_path = dir / "patch000.dat";
        temp_path = dir / "00000000.tmp";
        run.patch.fd = open(patch_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        run.temp.fd = open(temp_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(run.patch.fd, 0);
        ASSERT_GE(run.temp.fd, 0);
    }

    void TearDown() override {
        faults = {};
        for (int fd : {run.temp.fd, run.patch.fd}) {
            if (fd >= 0) {
                (void)close(fd);
            }
        }
        end_deflater(&d);
        TempFolderTest::TearDown();
    }

    // Empties both outputs, for a table whose rows each need a fresh patch.
    void start_over() {
        ASSERT_EQ(ftruncate(run.patch.fd, 0), 0);
        ASSERT_EQ(ftruncate(run.temp.fd, 0), 0);
        ASSERT_EQ(lseek(run.patch.fd, 0, SEEK_SET), 0);
        ASSERT_EQ(lseek(run.temp.fd, 0, SEEK_SET), 0);
        run.entry_count = 0;
        run.ahead = {};
        run.data_size = 0;
        run.staged_size = 0;
        run.pending_size = 0;
        faults = {};
    }

    // Swaps one of the run's outputs for a handle on /dev/full, where every write fails with
    // ENOSPC. Returns false when the host has no /dev/full.
    bool point_at_dev_full(int& fd) {
        const int full = open("/dev/full", O_RDWR);
        if (full < 0) {
            return false;
        }
        (void)close(fd); // the file stays in the directory; only this handle goes
        fd = full;
        return true;
    }

    struct outcome {
        int status;
        std::string transcript;
        bool source_closed; // pack_entry closed the source it read
    };

    // Places `content` in a file, opens it as the source and makes an entry of it under the row
    // `row` as a run does: measured, handed a block of the size it asks for, packed and
    // appended. `refused` stands for an owner whose block was refused: the entry's outcome is
    // then entry_no_memory and it is appended unpacked.
    outcome add(const std::string& row, const bytes& content, bool refused = false) {
        const std::filesystem::path source = dir / ("source." + std::to_string(source_count++));
        write_file(source, content);
        const int fd = open(source.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        file_entry entry = new_entry(row.c_str(), fd);
        measure_entry(&entry);
        EXPECT_EQ(entry.outcome, entry_pending);
        std::vector<uint8_t> block(entry_memory(&entry));
        if (refused) {
            entry.outcome = entry_no_memory;
        } else {
            place_buffers(&entry, block.data());
        }
        pack_entry(&entry, &d);
        // Asked before anything else can open a file and reuse the number.
        errno = 0;
        const bool closed = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        testing::internal::CaptureStdout();
        const int status = append_entry(&run, &entry);
        const std::string transcript = testing::internal::GetCapturedStdout();
        close_source(&entry);
        return {status, transcript, closed};
    }

    // Adds an entry the test expects to succeed, which counts it.
    void add_ok(const std::string& row, const bytes& content) {
        const uint32_t count_before = run.entry_count;
        const outcome result = add(row, content);
        EXPECT_EQ(result.status, 0) << row << ": " << result.transcript;
        EXPECT_EQ(run.entry_count, count_before + 1);
    }

    std::string finish(int& status) {
        testing::internal::CaptureStdout();
        status = finish_patch(&run);
        return testing::internal::GetCapturedStdout();
    }

    bytes patch_bytes() const {
        return as_bytes(read_file(patch_path));
    }
    // The temp file once the blocks the writer holds in memory are written to it.
    bytes temp_bytes() {
        EXPECT_EQ(write_staged(&run), 0);
        return as_bytes(read_file(temp_path));
    }

    std::filesystem::path patch_path;
    std::filesystem::path temp_path;
    int source_count = 0;
    run_state run = {{"00000000.tmp", -1}, {"patch000.dat", -1}, 0, {}, 0, 0, 0, {}};
    deflater d = new_deflater();
};

class AppendEntry : public PatchFiles {};

TEST_F(AppendEntry, StoresAFileWhoseStreamIsLonger) {
    const outcome result = add("color.pal", as_bytes("abc"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, "[3 >> 3] ");
    EXPECT_TRUE(result.source_closed);
    EXPECT_EQ(patch_bytes(), as_bytes("abc")); // the file's own bytes, its stream being 11
    EXPECT_EQ(temp_bytes(), as_bytes(color_pal_block()));
}

TEST_F(AppendEntry, StoresAnEmptyFile) {
    const outcome result = add("data\\AI.TXT", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, "[0 >> 0] ");
    EXPECT_TRUE(result.source_closed);
    EXPECT_TRUE(patch_bytes().empty());
    EXPECT_EQ(temp_bytes(), as_bytes(empty_ai_txt_block(0)));
}

TEST_F(AppendEntry, KeepsTheStreamOfACompressibleFileAndChainsOffsets) {
    const bytes text = text_like(10000, 15);
    const bytes stream = reference_stream(text);
    ASSERT_LT(stream.size(), text.size());
    const outcome first = add("color.pal", text);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.transcript, "[10000 >> " + std::to_string(stream.size()) + "] ");
    EXPECT_TRUE(first.source_closed);

    const bytes runs = long_runs(3000, 16);
    const bytes second_stream = reference_stream(runs);
    const outcome second = add("data\\AI.TXT", runs);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(second.source_closed);

    const bytes patch = patch_bytes();
    ASSERT_EQ(patch.size(), stream.size() + second_stream.size());
    const bytes first_entry(patch.begin(), patch.begin() + static_cast<long>(stream.size()));
    const bytes second_entry(patch.begin() + static_cast<long>(stream.size()), patch.end());
    EXPECT_TRUE(first_entry == stream);
    EXPECT_TRUE(second_entry == second_stream);
    expect_valid_stream(first_entry, text);
    expect_valid_stream(second_entry, runs);

    const auto first_size = static_cast<uint32_t>(stream.size());
    const auto second_size = static_cast<uint32_t>(second_stream.size());
    // The second entry starts where the first one's packed bytes end.
    EXPECT_EQ(temp_bytes(), concat(block_bytes("color.pal", 1, 10000, first_size, 0),
                                   block_bytes("data\\AI.TXT", 1, 3000, second_size, first_size)));
}

TEST_F(AppendEntry, StoresAMebibyteOfRandomBytes) {
    const bytes noise = random_input(1u << 20, 17);
    const outcome result = add("color.pal", noise);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, "[1048576 >> 1048576] ");
    EXPECT_TRUE(result.source_closed);
    EXPECT_TRUE(patch_bytes() == noise);
    EXPECT_EQ(temp_bytes(), block_bytes("color.pal", 0, 1u << 20, 1u << 20, 0));
}

TEST_F(AppendEntry, KeepsAStreamAsLongAsTheFile) {
    const bytes tie = find_tie_input();
    ASSERT_FALSE(tie.empty()) << "no input of the search ties; the zlib in use may differ";
    const bytes stream = reference_stream(tie);
    ASSERT_NE(stream, tie);
    const auto size = static_cast<uint32_t>(tie.size());
    const outcome result = add("color.pal", tie);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.transcript, "[" + std::to_string(size) + " >> " + std::to_string(size) + "] ");
    EXPECT_EQ(patch_bytes(), stream) << "a tie keeps the stream";
    EXPECT_EQ(temp_bytes(), block_bytes("color.pal", 1, size, size, 0));
}

TEST_F(AppendEntry, RecordsNamesAsTheRowsSpellThem) {
    // A blank is kept unquoted; the longest row a path list may hold fills the staging buffer.
    const std::string rows[] = {"scripts\\network scripts.lnk",
                                std::string(max_name_length - 4, 'N') + ".TXT"};
    bytes expected;
    uint32_t offset = 0;
    for (const std::string& row : rows) {
        SCOPED_TRACE(row.size());
        const outcome result = add(row, as_bytes("xyz"));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.transcript, "[3 >> 3] ");
        expected = concat(expected, block_bytes(row, 0, 3, 3, offset));
        offset += 3;
    }
    EXPECT_EQ(temp_bytes(), expected);
    EXPECT_EQ(patch_bytes(), as_bytes("xyzxyz"));
}

TEST_F(AppendEntry, CopiesStoredBytesFromAnOffsetAsTheyAre) {
    // A stream lying between other bytes of a source, as an entry lies in an earlier patch
    // file: only its bytes are appended, under the sizes given, with no buffer of the entry's;
    // a source too short for them fails the entry as a write that stopped short.
    const bytes text = text_like(5000, 21);
    const bytes stream = reference_stream(text);
    const auto length = static_cast<uint32_t>(stream.size());
    const std::filesystem::path source = dir / "earlier.dat";
    const bytes whole = concat(concat(random_input(100, 22), stream), random_input(50, 23));
    write_file(source, whole);
    struct row {
        const char* name;
        int64_t offset;
        std::string transcript; // "": "[5000 >> length] "
    };
    const row rows[] = {
        {"whole", 100, ""},
        // Fifty bytes short: what was appended is told, and the entry goes no further.
        {"past the source's end", 200, "[5000 >> " + std::to_string(length - 50) + "]  - Write"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start_over();
        const int fd = open(source.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        file_entry entry = copied_entry("data\\AI.TXT", fd, r.offset, 5000, length, true);
        ASSERT_EQ(entry_memory(&entry), 0u);
        pack_entry(&entry, &d); // nothing to do before the append
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the source is kept for the append";
        testing::internal::CaptureStdout();
        const int status = append_entry(&run, &entry);
        const std::string transcript = testing::internal::GetCapturedStdout();
        if (r.transcript.empty()) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(transcript, "[5000 >> " + std::to_string(length) + "] ");
            EXPECT_EQ(patch_bytes(), stream);
            EXPECT_EQ(temp_bytes(), block_bytes("data\\AI.TXT", 1, 5000, length, 0));
        } else {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(transcript, r.transcript);
            EXPECT_TRUE(temp_bytes().empty()); // no info block for an entry cut short
        }
        close_source(&entry);
    }
}

TEST_F(AppendEntry, CopiesToldNeighboursInOneCall) {
    // Copies from a source standing for an earlier patch file, told in the order they will be
    // appended, a round at a time. The source is rewritten after some are appended: a neighbour
    // copied in one call with the copy before it keeps the bytes of before, a copy made on its
    // own gets the new ones. A copy of no bytes lies where the next entry of the source starts;
    // a packed entry between copies ends their run; a run appended whole leaves none open.
    const std::filesystem::path source = dir / "earlier.dat";
    const bytes versions[] = {random_input(500, 31), random_input(500, 32), random_input(500, 33)};
    write_file(source, versions[0]);
    const int fd = open(source.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::filesystem::path packed_source = dir / "source.packed";
    write_file(packed_source, as_bytes("xyz"));
    file_entry packed = new_entry("packed.txt", open(packed_source.c_str(), O_RDONLY));
    measure_entry(&packed);
    std::vector<uint8_t> block(entry_memory(&packed));
    place_buffers(&packed, block.data());
    pack_entry(&packed, &d);
    struct told {
        const char* row;
        int64_t offset; // -1: the packed entry
        uint32_t size;
        int version_after; // the source is rewritten to this version once it is appended; -1 no
    };
    const std::vector<told> rounds[] = {
        {
            {"a", 0, 100, 1},          // with b: copied in one call, before the rewrite
            {"b", 100, 50, -1},        //
            {"empty", 150, 0, -1},     // no bytes, at c's offset
            {"packed.txt", -1, 0, -1}, // the packed entry
            {"c", 150, 60, 2},         // with d and d2, from version 1
            {"d", 210, 40, -1},        //
            {"d2", 250, 50, -1},       //
            {"empty first", 0, 0, -1}, // no bytes, where the source starts
            {"e", 400, 30, 0},         // not next to d2: with f, from version 2
            {"f", 430, 20, -1},        //
            {"g", 300, 10, -1},        // before f in the source: on its own, from version 0
        },
        {
            {"h", 310, 40, 1}, // next to g, but g was appended before: with i, from version 0
            {"i", 350, 50, -1},
        },
    };
    testing::internal::CaptureStdout();
    for (const std::vector<told>& round : rounds) {
        std::vector<file_entry> made;
        for (const told& t : round) {
            made.push_back(t.offset < 0 ? packed
                                        : copied_entry(t.row, fd, t.offset, t.size, t.size, false));
            expect_entry(&run, &made.back());
        }
        for (size_t i = 0; i < made.size(); ++i) {
            SCOPED_TRACE(round[i].row);
            EXPECT_EQ(append_entry(&run, &made[i]), 0);
            if (round[i].version_after >= 0) {
                write_file(source, versions[round[i].version_after]);
            }
        }
    }
    (void)testing::internal::GetCapturedStdout();
    const auto part = [&](int version, size_t from, size_t to) {
        return bytes(versions[version].begin() + static_cast<long>(from),
                     versions[version].begin() + static_cast<long>(to));
    };
    const bytes expected[] = {part(0, 0, 150), as_bytes("xyz"), part(1, 150, 300),
                              part(2, 400, 450), part(0, 300, 400)};
    bytes whole;
    for (const bytes& piece : expected) {
        whole = concat(whole, piece);
    }
    EXPECT_EQ(patch_bytes(), whole);
    close_source(&packed);
    (void)close(fd); // only read from
}

// ---- Failures of an entry ----

class AppendEntryFault : public PatchFiles {
  protected:
    // Adds one good entry first, so that "nothing appended" is measured against real bytes.
    void SetUp() override {
        PatchFiles::SetUp();
        add_ok("color.pal", as_bytes("abc"));
        patch_before = patch_bytes();
        temp_before = temp_bytes();
    }

    void expect_nothing_appended() {
        EXPECT_EQ(patch_bytes(), patch_before);
        EXPECT_EQ(temp_bytes(), temp_before);
    }

    bytes patch_before;
    bytes temp_before;
};

TEST_F(AppendEntryFault, OutOfMemoryTouchesNeitherFile) {
    // Its owner could not give it buffers: nothing is read, and the line ends the run.
    const outcome result = add("data\\AI.TXT", text_like(4096, 18), true);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.transcript, "\nOut of memory\n");
    EXPECT_FALSE(result.source_closed) << "the source of an entry not packed is its owner's";
    EXPECT_EQ(run.entry_count, 1u);
    expect_nothing_appended();
}

TEST_F(AppendEntryFault, ZlibFailureStoresTheFileAndFails) {
    struct row {
        const char* name;
        int zlib_failure;
    };
    const row rows[] = {{"deflateInit_", 1}, {"deflate", 2}, {"deflateReset", 3}};
    // Compressible, so that a stored entry cannot be mistaken for the stream.
    const bytes text = text_like(4096, 19);
    ASSERT_LT(reference_stream(text).size(), text.size());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        end_deflater(&d); // as at a run's first file, so that deflateInit_ runs
        faults.zlib_failure = r.zlib_failure;
        const auto offset = static_cast<uint32_t>(patch_bytes().size());
        const bytes temp_at_start = temp_bytes();
        const outcome result = add("data\\AI.TXT", text);
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.transcript, "[4096 >> 4096]  - Def");
        EXPECT_TRUE(result.source_closed);
        const bytes patch = patch_bytes();
        ASSERT_EQ(patch.size(), offset + text.size());
        EXPECT_TRUE(bytes(patch.begin() + offset, patch.end()) == text);
        EXPECT_EQ(temp_bytes(),
                  concat(temp_at_start, block_bytes("data\\AI.TXT", 0, 4096, 4096, offset)));
    }
}

TEST_F(AppendEntryFault, ShortReadAppendsNothing) {
    struct row {
        const char* name;
        int64_t short_read;
        const char* transcript;
    };
    const row rows[] = {
        {"one byte short", 1, "[2 >>  - Read"},
        {"nothing read", 3, "[0 >>  - Read"},
        {"shorter than the file", 10, "[0 >>  - Read"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        faults.short_read = r.short_read;
        const outcome result = add("data\\AI.TXT", as_bytes("xyz"));
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.transcript, r.transcript);
        EXPECT_TRUE(result.source_closed);
        expect_nothing_appended();
    }
}

TEST_F(AppendEntryFault, PatchOverTheSizeLimitAppendsNothing) {
    // After "abc" and its 26-byte block, a second "xyz" under an 11-byte row makes a patch of
    // 3 + 3 bytes of data, 4 of entry_count, 26 + 28 of blocks and 8 of trailer: 72 bytes.
    struct row {
        const char* name;
        uint64_t size_limit;
        int status;
        const char* transcript;
    };
    const row rows[] = {
        {"one byte over", 71, -1, "[3 >>  - Patch over 4 GiB"},
        {"far over", 8, -1, "[3 >>  - Patch over 4 GiB"},
        {"exactly at the limit", 72, 0, "[3 >> 3] "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        faults.size_limit = r.size_limit;
        const outcome result = add("data\\AI.TXT", as_bytes("xyz"));
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.transcript, r.transcript);
        EXPECT_TRUE(result.source_closed);
        if (r.status != 0) {
            expect_nothing_appended();
        }
    }
    EXPECT_EQ(patch_bytes(), as_bytes("abcxyz"));
}

TEST_F(AppendEntryFault, FailedWritesAreReported) {
    struct row {
        const char* name;
        bool patch_on_dev_full;
        uint32_t staged_before; // bytes of blocks staged before, so that this one goes out
        const char* transcript;
    };
    // The blocks are held in memory and written when the next would not fit: a temp file that
    // takes no more fails the entry whose block found the memory full.
    const row rows[] = {
        {"entry bytes", true, 0, "[3 >> -1]  - Write"},
        {"info block", false, staging_capacity - 4, "[3 >> 3]  - Write"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start_over();
        run.pending_size = r.staged_before;
        run.staged_size = r.staged_before;
        if (!point_at_dev_full(r.patch_on_dev_full ? run.patch.fd : run.temp.fd)) {
            GTEST_SKIP() << "/dev/full is missing, so no write can be made to fail";
        }
        const outcome result = add("color.pal", as_bytes("xyz"));
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.transcript, r.transcript);
        EXPECT_TRUE(result.source_closed);
        // Put real files back for the next row.
        int& swapped = r.patch_on_dev_full ? run.patch.fd : run.temp.fd;
        (void)close(swapped);
        swapped = open((r.patch_on_dev_full ? patch_path : temp_path).c_str(), O_RDWR);
        ASSERT_GE(swapped, 0);
        if (r.patch_on_dev_full) {
            EXPECT_TRUE(temp_bytes().empty()) << "no block for an entry that was not written";
        }
    }
}

// ---- finish_patch ----

class FinishPatch : public PatchFiles {};

// The whole patch file for "abc" as color.pal followed by an empty data\AI.TXT.
const bytes two_entries = as_bytes(two_entry_patch());

TEST_F(FinishPatch, WritesTheDirectoryWhetherOrNotTheCopyBufferIsGranted) {
    ASSERT_EQ(two_entries.size(), 69u);
    for (bool refuse_copy_buffer : {false, true}) {
        SCOPED_TRACE(refuse_copy_buffer ? "copy buffer refused" : "copy buffer granted");
        start_over();
        add_ok("color.pal", as_bytes("abc"));
        add_ok("data\\AI.TXT", {});
        faults.refuse_copy_buffer = refuse_copy_buffer;
        int status = 0;
        const std::string transcript = finish(status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(transcript,
                  "\nInserting info blocks ... OK\nInserting sizes and positions ... OK\n");
        EXPECT_EQ(patch_bytes(), two_entries);
        EXPECT_EQ(temp_bytes(), bytes(two_entries.begin() + 7, two_entries.end() - 8))
            << "the staged blocks are copied, not moved";
    }
}

TEST_F(FinishPatch, FailsWhenThePatchCannotBeWritten) {
    add_ok("color.pal", as_bytes("abc"));
    if (!point_at_dev_full(run.patch.fd)) {
        GTEST_SKIP() << "/dev/full is missing, so no write can be made to fail";
    }
    int status = 0;
    const std::string transcript = finish(status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(transcript, "\nInserting info blocks ... ") << "the line is left for \"Error\"";
}

TEST_F(FinishPatch, FailsWhenTheBlocksHeldInMemoryCannotBeWritten) {
    add_ok("color.pal", as_bytes("abc"));
    if (!point_at_dev_full(run.temp.fd)) {
        GTEST_SKIP() << "/dev/full is missing, so no write can be made to fail";
    }
    int status = 0;
    const std::string transcript = finish(status);
    EXPECT_EQ(status, -1) << "a directory without the blocks still in memory";
    EXPECT_EQ(transcript, "\nInserting info blocks ... ");
}

TEST_F(FinishPatch, FailsWhenTheStagedBlocksCannotBeRead) {
    for (bool refuse_copy_buffer : {false, true}) {
        SCOPED_TRACE(refuse_copy_buffer ? "copy buffer refused" : "copy buffer granted");
        start_over();
        add_ok("color.pal", as_bytes("abc"));
        // A write-only handle on the same temp file: every read of it fails.
        const int write_only = open(temp_path.c_str(), O_WRONLY);
        ASSERT_GE(write_only, 0);
        const int readable = run.temp.fd;
        run.temp.fd = write_only;
        faults.refuse_copy_buffer = refuse_copy_buffer;
        int status = 0;
        const std::string transcript = finish(status);
        run.temp.fd = readable;
        (void)close(write_only);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(transcript, "\nInserting info blocks ... ");
    }
}

} // namespace
