#pragma once
// Reading a patch file back: its directory, the rules every entry obeys, and each entry's
// bytes. The layout itself is described in layout.h. Every function here treats the file as
// untrusted: each size and position is checked against the file before it is used, memory
// stays bounded whatever the fields claim, and a problem comes back as one line of text.

#include <cstdint>
#include <string>
#include <vector>

// Where a patch file's bytes come from: an open file, or a buffer in memory (tests, fuzzing).
// Exactly one of `fd` and `bytes` is set. The reader never writes through either.
struct patch_source {
    int fd;               // owned by whoever opened it; -1 for a memory source
    const uint8_t* bytes; // the caller's buffer; nullptr for a file source
    uint64_t length;      // the file's length in bytes
    uint64_t position;    // where the file stands now, so sequential reads need no seek
};

// One info block, copied out of the directory.
struct patch_entry {
    std::string name; // the name's bytes as stored, which may hold any byte value
    uint8_t is_compressed;
    uint32_t unpacked_size;
    uint32_t packed_size;
    uint32_t data_offset;
    uint64_t block_offset; // where the info block begins in the file
};

struct patch_directory {
    uint32_t file_size;
    uint32_t directory_size;
    uint32_t entry_count;
    uint64_t entry_count_offset; // also the length of the data region
    std::vector<patch_entry> entries;
};

// One problem that verification found: the entry it belongs to (-1 for the file as a whole)
// and a line of text without the entry's name.
struct patch_problem {
    int64_t entry_index;
    std::string text;
};

// Opens `path` for reading in binary mode and measures it. Returns 0, or -1 with `error` set
// to a line such as "cannot open the file". The caller closes the source with close_source.
[[nodiscard]] int open_source(const char* path, patch_source& source, std::string& error);

// Closes a file source; a memory source needs nothing.
void close_source(patch_source& source);

// A source reading `length` bytes at `bytes`, which must stay valid while the source is used.
patch_source memory_source(const uint8_t* bytes, uint64_t length);

// Reads `size` bytes at `offset` into `out`. Returns 0, or -1 when the range lies outside the
// file or the read failed.
[[nodiscard]] int read_at(patch_source& source, uint64_t offset, void* out, uint64_t size);

// Finds and parses the directory from the end of the file: the trailer must agree with the
// file's length, and exactly entry_count info blocks must fill the directory. Returns 0, or -1
// with `error` naming the first problem: "not a patch file (file_size 3169904076 does not match
// the file length 10000)" for a file whose trailer is not sound, else a problem of the
// directory itself, e.g. "entry_count is 0; a patch file holds at least one entry". Nothing of
// the entries' data is read.
[[nodiscard]] int read_directory(patch_source& source, patch_directory& directory,
                                 std::string& error);

// Receives an entry's unpacked bytes in pieces. Returns 0 to go on, -1 to stop.
using unpack_sink = int (*)(void* context, const uint8_t* bytes, uint32_t size);

// Streams `entry`'s unpacked bytes to `sink` (may be nullptr) in pieces of a fixed size,
// whatever the entry's fields claim. A compressed entry must be one complete zlib stream with
// the header 78 01 that inflates to exactly unpacked_size bytes, carries their Adler-32 and
// ends with the entry's last byte. Returns 0 when the entry is sound, or -1 with `problem` set;
// "" in `problem` means the sink stopped.
[[nodiscard]] int unpack_entry(patch_source& source, const patch_directory& directory,
                               const patch_entry& entry, unpack_sink sink, void* context,
                               std::string& problem);

// How the entries' names meet on Windows, where letter case and the dots and spaces at the end
// of a component do not count (names are compared under fold_name).
constexpr size_t no_entry = SIZE_MAX;
struct name_clashes {
    std::vector<size_t> first_same; // per entry, the first entry whose name is the same file;
                                    // an entry whose name is new has its own index
    std::vector<size_t> folder_of;  // per entry, the first entry that lies in a folder of the
                                    // entry's name, counting only entries whose own names
                                    // may become files; no_entry when there is none
};

// Finds both kinds of clash for every entry of a directory.
name_clashes find_name_clashes(const patch_directory& directory);

// The problem of entry `index`'s name, or "" when it may become a file: the same file on
// Windows as an earlier entry's, else "name " and what check_path_name finds, else the same
// file on Windows as a folder that another entry, earlier or later, lies in. An entry that
// repeats another is reported as such even when its own spelling is also refused, so that the
// repeat shows whichever of the two comes first. `clashes` comes from find_name_clashes.
std::string name_problem(const patch_directory& directory, const name_clashes& clashes,
                         size_t index);

// Checks every rule the layout promises for each entry of a parsed directory, reading and
// inflating every entry's data, and returns the first problem of each faulty entry in
// directory order, then any problem of the data region as a whole. Empty means sound.
std::vector<patch_problem> verify_entries(patch_source& source, const patch_directory& directory);
