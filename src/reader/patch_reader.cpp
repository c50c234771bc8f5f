#include "patch_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <zlib.h>

#include "layout.h"
#include "path_name.h"
#include "platform.h"

namespace {

// Pieces in which entry data is read and inflated. Memory stays at these two buffers and
// zlib's 32 KiB window, whatever unpacked_size claims.
constexpr uint32_t chunk_size = 64 * 1024;
constexpr uint32_t zlib_header_size = sizeof zlib_header; // the header every entry's stream has
constexpr uint32_t adler_size = 4;

std::string format(const char* pattern, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string format(const char* pattern, ...) {
    char line[512];
    va_list args;
    va_start(args, pattern);
    (void)std::vsnprintf(line, sizeof line, pattern, args); // every line here is short
    va_end(args);
    return line;
}

unsigned long long ull(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

int parse_blocks(const uint8_t* bytes, uint64_t block_base, patch_directory& directory,
                 std::string& error) {
    const uint64_t end = directory.directory_size;
    uint64_t position = entry_count_size;
    for (uint32_t i = 0; i < directory.entry_count; ++i) {
        if (position == end) {
            error = format("entry_count %u, but the directory holds only %u info blocks",
                           directory.entry_count, i);
            return -1;
        }
        info_block block{};
        const uint64_t length = decode_info_block(bytes + position, end - position, block);
        if (length == 0) {
            const uint32_t name_length = end - position >= 4 ? get_u32(bytes + position) : 0;
            error = format("info block %u at offset %llu (name_length %u) runs past the "
                           "directory's end at offset %llu",
                           i + 1, ull(block_base + position), name_length, ull(block_base + end));
            return -1;
        }
        patch_entry entry;
        entry.name.assign(block.name, block.name_length);
        entry.is_compressed = block.is_compressed;
        entry.unpacked_size = block.unpacked_size;
        entry.packed_size = block.packed_size;
        entry.data_offset = block.data_offset;
        entry.block_offset = block_base + position;
        directory.entries.push_back(std::move(entry));
        position += length;
    }
    if (position != end) {
        error = format("%llu bytes follow the last of the %u info blocks that entry_count "
                       "announces",
                       ull(end - position), directory.entry_count);
        return -1;
    }
    return 0;
}

int read_blocks(patch_source& source, patch_directory& directory, uint8_t* bytes,
                std::string& error) {
    if (read_at(source, directory.entry_count_offset, bytes, directory.directory_size) != 0) {
        error = "cannot read the directory";
        return -1;
    }
    directory.entry_count = get_u32(bytes);
    if (directory.entry_count == 0) {
        error = "entry_count is 0; a patch file holds at least one entry";
        return -1;
    }
    // Every block is at least info_block_fixed_size long; this also bounds the memory that
    // the entries take by the directory's real length.
    const uint64_t block_bytes = directory.directory_size - entry_count_size;
    if (directory.entry_count > block_bytes / info_block_fixed_size) {
        error = format("entry_count %u is too large for the %llu bytes of info blocks",
                       directory.entry_count, ull(block_bytes));
        return -1;
    }
    directory.entries.reserve(directory.entry_count);
    return parse_blocks(bytes, directory.entry_count_offset, directory, error);
}

// Streams a stored entry's bytes.
int copy_stored(patch_source& source, const patch_entry& entry, uint8_t* in, unpack_sink sink,
                void* context, std::string& problem) {
    uint64_t done = 0;
    while (done < entry.packed_size) {
        const uint32_t piece =
            static_cast<uint32_t>(std::min<uint64_t>(chunk_size, entry.packed_size - done));
        if (read_at(source, entry.data_offset + done, in, piece) != 0) {
            problem = "cannot read the entry's data";
            return -1;
        }
        if (sink != nullptr && sink(context, in, piece) != 0) {
            problem.clear();
            return -1;
        }
        done += piece;
    }
    return 0;
}

struct inflate_state {
    z_stream stream;
    uint64_t in_offset; // next byte of the entry's range to hand to zlib
    uint64_t in_end;    // one past the entry's last byte
    uint64_t out_size;  // bytes inflated so far
    uLong adler;        // Adler-32 of those bytes
};

// Runs raw inflate over the deflate data until the stream ends. Returns 0 at its end.
int run_inflate(patch_source& source, const patch_entry& entry, inflate_state& state, uint8_t* in,
                uint8_t* out, unpack_sink sink, void* context, std::string& problem) {
    z_stream& stream = state.stream;
    for (;;) {
        if (stream.avail_in == 0 && state.in_offset < state.in_end) {
            const uint32_t piece = static_cast<uint32_t>(
                std::min<uint64_t>(chunk_size, state.in_end - state.in_offset));
            if (read_at(source, state.in_offset, in, piece) != 0) {
                problem = "cannot read the entry's data";
                return -1;
            }
            state.in_offset += piece;
            stream.next_in = in;
            stream.avail_in = piece;
        }
        stream.next_out = out;
        stream.avail_out = chunk_size;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const uint32_t produced = chunk_size - stream.avail_out;
        if (status == Z_DATA_ERROR) {
            problem = format("invalid zlib stream (%s)", stream.msg != nullptr ? stream.msg : "");
            return -1;
        }
        if (status == Z_MEM_ERROR) {
            problem = "out of memory while inflating";
            return -1;
        }
        if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) {
            problem = "zlib failed while inflating";
            return -1;
        }
        state.out_size += produced;
        if (state.out_size > entry.unpacked_size) {
            problem =
                format("zlib stream inflates to more than unpacked_size %u", entry.unpacked_size);
            return -1;
        }
        state.adler = adler32(state.adler, out, produced);
        if (produced > 0 && sink != nullptr && sink(context, out, produced) != 0) {
            problem.clear();
            return -1;
        }
        if (status == Z_STREAM_END) {
            return 0;
        }
        // Z_BUF_ERROR or Z_OK without progress and no input left: the stream is cut short.
        if (stream.avail_in == 0 && state.in_offset == state.in_end && produced == 0) {
            problem = format("zlib stream is incomplete (its %u bytes end inside the deflate "
                             "data)",
                             entry.packed_size);
            return -1;
        }
    }
}

// Checks what follows the deflate data: exactly the Adler-32 of the inflated bytes.
int check_stream_end(patch_source& source, const patch_entry& entry, const inflate_state& state,
                     std::string& problem) {
    const uint64_t left = state.stream.avail_in + (state.in_end - state.in_offset);
    if (left < adler_size) {
        problem = "zlib stream ends without its Adler-32";
        return -1;
    }
    if (left > adler_size) {
        problem = format("%llu bytes follow the zlib stream's Adler-32", ull(left - adler_size));
        return -1;
    }
    if (state.out_size != entry.unpacked_size) {
        problem = format("zlib stream inflates to %llu bytes, not unpacked_size %u",
                         ull(state.out_size), entry.unpacked_size);
        return -1;
    }
    uint8_t stored[adler_size];
    if (read_at(source, state.in_end - adler_size, stored, adler_size) != 0) {
        problem = "cannot read the entry's data";
        return -1;
    }
    // zlib writes its check value most significant byte first.
    const uint32_t expected = static_cast<uint32_t>(stored[0]) << 24 |
                              static_cast<uint32_t>(stored[1]) << 16 |
                              static_cast<uint32_t>(stored[2]) << 8 | stored[3];
    if (expected != state.adler) {
        problem = format("Adler-32 is %08X, but the inflated data's is %08X", expected,
                         static_cast<unsigned>(state.adler));
        return -1;
    }
    return 0;
}

int inflate_entry(patch_source& source, const patch_entry& entry, uint8_t* in, uint8_t* out,
                  unpack_sink sink, void* context, std::string& problem) {
    uint8_t header[zlib_header_size];
    if (entry.packed_size < zlib_header_size + adler_size) {
        problem = format("zlib stream of %u bytes is too short to be complete", entry.packed_size);
        return -1;
    }
    if (read_at(source, entry.data_offset, header, zlib_header_size) != 0) {
        problem = "cannot read the entry's data";
        return -1;
    }
    if (std::memcmp(header, zlib_header, zlib_header_size) != 0) {
        problem = format("zlib header is %02X %02X, not 78 01", header[0], header[1]);
        return -1;
    }
    inflate_state state{};
    state.in_offset = uint64_t{entry.data_offset} + zlib_header_size;
    state.in_end = uint64_t{entry.data_offset} + entry.packed_size;
    state.adler = adler32(0, nullptr, 0);
    // The header was checked above, so inflate runs raw and the Adler-32 is checked here,
    // which tells a wrong check value apart from a broken stream.
    if (inflateInit2(&state.stream, -MAX_WBITS) != Z_OK) {
        problem = "out of memory while inflating";
        return -1;
    }
    int status = run_inflate(source, entry, state, in, out, sink, context, problem);
    if (status == 0) {
        status = check_stream_end(source, entry, state, problem);
    }
    (void)inflateEnd(&state.stream); // only reports a stream that was never initialised
    return status;
}

// The first problem of one entry, or "" when it obeys every rule. `expected_offset` is where
// its data must begin; `clashes` comes from find_name_clashes.
std::string entry_problem(patch_source& source, const patch_directory& directory, size_t index,
                          uint64_t expected_offset, const name_clashes& clashes) {
    const patch_entry& entry = directory.entries[index];
    std::string problem = name_problem(directory, clashes, index);
    if (!problem.empty()) {
        return problem;
    }
    if (entry.is_compressed > 1) {
        return format("is_compressed is %u, neither 0 nor 1", entry.is_compressed);
    }
    if (entry.data_offset < expected_offset) {
        return format("data_offset %u overlaps the entry before (expected %llu)", entry.data_offset,
                      ull(expected_offset));
    }
    if (entry.data_offset > expected_offset) {
        return format("data_offset %u leaves a gap after the entry before (expected %llu)",
                      entry.data_offset, ull(expected_offset));
    }
    if (entry.is_compressed == 1 && entry.packed_size > entry.unpacked_size) {
        return format("compressed entry's packed_size %u exceeds its unpacked_size %u",
                      entry.packed_size, entry.unpacked_size);
    }
    if (unpack_entry(source, directory, entry, nullptr, nullptr, problem) != 0) {
        return problem;
    }
    return "";
}

} // namespace

int open_source(const char* path, patch_source& source, std::string& error) {
    source = patch_source{-1, nullptr, 0, 0};
    source.fd = open_input(path);
    const int64_t length = source.fd == -1 ? -1 : seek_fd(source.fd, 0, seek_from_end);
    if (length < 0 || seek_fd(source.fd, 0, seek_from_start) != 0) {
        // Only to say why: what was opened is read through the platform layer alone.
        std::error_code code;
        const auto status = std::filesystem::status(std::filesystem::path(path), code);
        error = code || !std::filesystem::exists(status)    ? "no such file"
                : !std::filesystem::is_regular_file(status) ? "not a regular file"
                : source.fd == -1                           ? "cannot open the file for reading"
                                                            : "cannot measure the file";
        close_source(source);
        return -1;
    }
    source.length = static_cast<uint64_t>(length);
    return 0;
}

void close_source(patch_source& source) {
    if (source.fd != -1) {
        (void)close_fd(source.fd); // nothing was written through it
        source.fd = -1;
    }
}

patch_source memory_source(const uint8_t* bytes, uint64_t length) {
    return patch_source{-1, bytes, length, 0};
}

int read_at(patch_source& source, uint64_t offset, void* out, uint64_t size) {
    if (offset > source.length || size > source.length - offset) {
        return -1;
    }
    if (source.fd == -1) {
        if (size > 0) {
            std::memcpy(out, source.bytes + offset, size);
        }
        return 0;
    }
    if (source.position != offset) {
        // The reader reads front to back and seeks only to the directory and to skip entries.
        if (seek_fd(source.fd, static_cast<int64_t>(offset), seek_from_start) !=
            static_cast<int64_t>(offset)) {
            source.position = UINT64_MAX;
            return -1;
        }
        source.position = offset;
    }
    const int64_t got = read_fd(source.fd, out, size);
    if (got < 0) {
        source.position = UINT64_MAX;
        return -1;
    }
    source.position += static_cast<uint64_t>(got);
    return static_cast<uint64_t>(got) == size ? 0 : -1;
}

namespace {

// Reads the trailer and checks it against the file. Returns 0, or -1 with `error` set.
int read_trailer(patch_source& source, patch_directory& directory, std::string& error) {
    if (source.length < trailer_size) {
        error = format("the file is %llu bytes long, shorter than its 8-byte trailer",
                       ull(source.length));
        return -1;
    }
    uint8_t trailer[trailer_size];
    if (read_at(source, source.length - trailer_size, trailer, trailer_size) != 0) {
        error = "cannot read the trailer";
        return -1;
    }
    directory.directory_size = get_u32(trailer);
    directory.file_size = get_u32(trailer + 4);
    if (directory.file_size != source.length) {
        error = format("file_size %u does not match the file length %llu", directory.file_size,
                       ull(source.length));
        return -1;
    }
    if (directory.directory_size > directory.file_size - trailer_size) {
        error = format("directory_size %u exceeds the file's length %u", directory.directory_size,
                       directory.file_size);
        return -1;
    }
    if (directory.directory_size < entry_count_size) {
        error =
            format("directory_size %u is too small to hold entry_count", directory.directory_size);
        return -1;
    }
    return 0;
}

} // namespace

int read_directory(patch_source& source, patch_directory& directory, std::string& error) {
    directory = patch_directory{};
    // A file without a sound trailer is most likely some other file given by mistake; the
    // detail stays for those who look into a damaged patch.
    if (read_trailer(source, directory, error) != 0) {
        error = "not a patch file (" + error + ")";
        return -1;
    }
    directory.entry_count_offset =
        uint64_t{directory.file_size} - trailer_size - directory.directory_size;
    // The directory is as long as the bytes really in the file, so its size is no forgery.
    auto* bytes = static_cast<uint8_t*>(std::malloc(directory.directory_size));
    if (bytes == nullptr) {
        error = "out of memory for the directory";
        return -1;
    }
    const int status = read_blocks(source, directory, bytes, error);
    std::free(bytes);
    return status;
}

int unpack_entry(patch_source& source, const patch_directory& directory, const patch_entry& entry,
                 unpack_sink sink, void* context, std::string& problem) {
    const uint64_t end = uint64_t{entry.data_offset} + entry.packed_size;
    if (end > directory.entry_count_offset) {
        problem = format("packed_size %u at data_offset %u runs past the data region, which "
                         "ends at %llu",
                         entry.packed_size, entry.data_offset, ull(directory.entry_count_offset));
        return -1;
    }
    if (entry.is_compressed == 0 && entry.packed_size != entry.unpacked_size) {
        problem = format("stored entry's packed_size %u differs from its unpacked_size %u",
                         entry.packed_size, entry.unpacked_size);
        return -1;
    }
    if (entry.is_compressed > 1) {
        problem = format("is_compressed is %u, neither 0 nor 1", entry.is_compressed);
        return -1;
    }
    auto* in = static_cast<uint8_t*>(std::malloc(chunk_size));
    auto* out = static_cast<uint8_t*>(std::malloc(chunk_size));
    int status = -1;
    if (in == nullptr || out == nullptr) {
        problem = "out of memory for the data buffers";
    } else if (entry.is_compressed == 0) {
        status = copy_stored(source, entry, in, sink, context, problem);
    } else {
        status = inflate_entry(source, entry, in, out, sink, context, problem);
    }
    std::free(out);
    std::free(in);
    return status;
}

name_clashes find_name_clashes(const patch_directory& directory) {
    const size_t count = directory.entries.size();
    name_clashes clashes{std::vector<size_t>(count), std::vector<size_t>(count, no_entry)};
    std::vector<std::string> folded(count);
    std::unordered_map<std::string, size_t> seen;
    // Every folder that an entry needs, by its folded name, with the first entry that needs it.
    // An entry that is refused anyway makes no folder, so it takes no file's name away.
    std::unordered_map<std::string, size_t> folders;
    for (size_t i = 0; i < count; ++i) {
        folded[i] = fold_name(directory.entries[i].name);
        clashes.first_same[i] = seen.emplace(folded[i], i).first->second;
        if (clashes.first_same[i] != i || !check_path_name(directory.entries[i].name).empty()) {
            continue;
        }
        for (size_t at = folded[i].find('\\'); at != std::string::npos;
             at = folded[i].find('\\', at + 1)) {
            (void)folders.emplace(folded[i].substr(0, at), i); // keeps the first entry
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const auto found = folders.find(folded[i]);
        if (found != folders.end()) {
            clashes.folder_of[i] = found->second;
        }
    }
    return clashes;
}

namespace {

// The problem of a name that is one file on Windows with entry number `first_number`'s name.
std::string repeated_name_problem(size_t first_number, const std::string& first_name) {
    return "name is the same file on Windows as entry " + std::to_string(first_number) + " (\"" +
           printable_name(first_name) + "\")";
}

// The problem of a file's name that is, on Windows, a folder of entry number `other_number`.
std::string folder_name_problem(size_t other_number, const std::string& other_name) {
    return "name is the same file on Windows as a folder of entry " + std::to_string(other_number) +
           " (\"" + printable_name(other_name) + "\")";
}

} // namespace

std::string name_problem(const patch_directory& directory, const name_clashes& clashes,
                         size_t index) {
    const size_t first = clashes.first_same[index];
    if (first != index) {
        return repeated_name_problem(first + 1, directory.entries[first].name);
    }
    const std::string problem = check_path_name(directory.entries[index].name);
    if (!problem.empty()) {
        return "name " + problem;
    }
    const size_t other = clashes.folder_of[index];
    return other == no_entry ? "" : folder_name_problem(other + 1, directory.entries[other].name);
}

std::vector<patch_problem> verify_entries(patch_source& source, const patch_directory& directory) {
    std::vector<patch_problem> problems;
    const name_clashes clashes = find_name_clashes(directory);
    uint64_t expected_offset = 0;
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        std::string problem = entry_problem(source, directory, i, expected_offset, clashes);
        if (!problem.empty()) {
            problems.push_back({static_cast<int64_t>(i), std::move(problem)});
        }
        expected_offset += directory.entries[i].packed_size;
    }
    if (expected_offset != directory.entry_count_offset) {
        problems.push_back(
            {-1, format("the entries' packed sizes add up to %llu, but entry_count stands at "
                        "offset %llu",
                        ull(expected_offset), ull(directory.entry_count_offset))});
    }
    return problems;
}
