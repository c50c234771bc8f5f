#pragma once
// The record of the last run in a folder, which lets the next run copy the entries of the files
// that have not changed instead of reading and compressing them again. Only the newer forms
// (--paths, --check) read and write records; a run without them keeps no state.
//
// Where: one file a working folder, in the user's cache folder (cache_folder()), named by the
// working folder's identity (device and file ID, in hex), so that the working folder holds
// exactly the files a full run leaves there. At most max_record_count records are kept: the
// oldest by modification time are removed when a new one is written.
//
// A record describes the patch file it was made with (its stamp and hash) and, for every entry,
// the stamp and hash of the file it was packed from; how a re-run judges them against the
// folder is the re-run's own policy (src/driver/rerun.h). Every hash is XXH3-128 seeded with a
// random secret that only the record holds, so no one can craft two files of one hash without
// it.
//
// Format (little-endian, nothing aligned), followed by an XXH3-128 of everything before it:
//   magic "patchmaker record", format version (u32)
//   the stamp of what made the patch: a length-prefixed text
//   the secret (16 bytes), when the sources' and the patch file's stamps began to be taken
//   (i64 ns each)
//   the patch file's stamp (size u64, modified i64, changed i64, device u64, file u64) and the
//   hash of its bytes (16; see hash_patch())
//   the entry count (u32); per entry: the row (u32 length, bytes), the source's stamp (as
//   above), the hash of the source's bytes (16), the hash of the entry's bytes in the patch
//   file (16), is_compressed (u8), unpacked_size, packed_size and data_offset (u32 each): what
//   the entry's info block says.
// A run that copies from the previous patch keeps the previous record's secret, since the
// hashes of the copied entries are carried over.

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

constexpr size_t max_record_count = 32;

struct content_hash {
    uint64_t low;
    uint64_t high;
};

[[nodiscard]] inline bool is_same_hash(const content_hash& a, const content_hash& b) {
    return a.low == b.low && a.high == b.high;
}

struct recorded_entry {
    std::string row;
    file_stamp source;
    content_hash hash;        // of the source's bytes
    content_hash packed_hash; // of the entry's bytes in the patch file
    uint8_t is_compressed;
    uint32_t unpacked_size;
    uint32_t packed_size;
    uint32_t data_offset;
};

struct run_record {
    std::string maker;          // what made the patch: program, zlib, settings, a probe stream
    uint8_t secret[16];         // the hashes' seed
    int64_t sources_stamped_ns; // when the run was about to take its first source's stamp
    int64_t patch_stamped_ns;   // when the run was about to take the patch file's stamp
    file_stamp patch;           // patch000.dat as it was left
    content_hash patch_hash;
    std::vector<recorded_entry> entries; // in the patch's order
};

// The path of the record of the working folder in the cache folder `folder` (cache_folder()),
// or "" when `folder` is "" or the working folder cannot be stamped.
[[nodiscard]] std::string record_path(const std::string& folder);

// Reads and checks the record at `path`. Returns 0 with `record` filled, or -1 when there is
// none, it is damaged, or it was made by another program or format (never an error to tell).
// This and write_record() are the record's boundaries: a refused allocation below them ends
// there as -1, with no file left open.
[[nodiscard]] int read_record(const std::string& path, run_record* record);

// Writes `record` to `path` by a temp file and a rename, making the cache folder first, and
// removes the oldest records past max_record_count. Returns 0, or -1 (nothing is left that a
// later run could trust).
[[nodiscard]] int write_record(const std::string& path, const run_record& record);

// Removes the record at `path`, so that no later run trusts it.
void forget_record(const std::string& path);

// The seeded hash of `size` bytes, and of a file read whole through `fd` from its start.
[[nodiscard]] content_hash hash_bytes(const uint8_t secret[16], const void* bytes, size_t size);
[[nodiscard]] int hash_file(const uint8_t secret[16], int fd, content_hash* hash);

// The hash of a patch file open as `fd`, whose entries `entries` describes: the hash of the
// entries' hashes (each of its bytes in the file), in order, followed by the bytes after them
// (the directory and the sizes). Computed so, a run that writes a patch file knows its
// entries' hashes without reading them back (the packed ones were hashed in memory, the copied
// ones were the previous record's): with `has_entry_hashes` only the bytes after the entries
// are read. Without it every byte is read, and the result tells whether the file is the one
// described. Returns 0, or -1 when a read failed, the heap refused, or the entries do not lie
// one after another from the file's start.
[[nodiscard]] int hash_patch(const uint8_t secret[16], const std::vector<recorded_entry>& entries,
                             int fd, bool has_entry_hashes, content_hash* hash);

// A new record for a run: a fresh secret, no maker, no entries.
[[nodiscard]] int new_record(run_record* record);
