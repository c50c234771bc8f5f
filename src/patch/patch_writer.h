#pragma once
// The patch file writer: packs one found file into an entry, and closes the patch file with
// its directory. It works on the handles and counts of the process-wide run record; the
// patch file's layout is described in layout.h.

#include <cstdint>

// Statuses of deflate_buffer.
constexpr int deflate_init_failed = -2; // deflateInit_ refused (zlib had no memory for itself)
constexpr int deflate_call_failed = -3; // a deflate call returned an error
constexpr int deflate_end_failed = -4;  // deflateEnd complained after a complete stream
constexpr int deflate_no_room = -5;     // the stream outgrew `capacity`; only a buffer capped
                                        // below zlib's worst case (sizes near 4 GiB) can see it

// Compresses `length` bytes at `src` into one complete zlib stream (level 1, zlib's default
// window, memory level and strategy) in `dest`, which has `capacity` bytes. Returns 0 and sets
// *stream_length on success, else one of the statuses above; the caller then ignores
// *stream_length.
[[nodiscard]] int deflate_buffer(uint8_t* dest, uint32_t capacity, const uint8_t* src,
                                 uint32_t length, uint32_t* stream_length);

// Turns the file open as run.source_fd into the next entry: reads it whole, keeps its zlib
// stream when that is not longer than the file and the file's own bytes otherwise, appends
// those bytes to run.patch_fd and the entry's info block to run.temp_fd. `path` is the table
// row, of which run.name_length bytes are recorded. Prints its part of the file's transcript
// line: "[read >> written] ", or a reason it failed.
// Returns 0 when the entry was added, -1 when the run must stop (the outputs then hold bytes
// that must be thrown away). run.source_fd is closed on every path and set to -1.
[[nodiscard]] int add_file(const char* path);

// Closes the patch file's layout: entry_count, a copy of the staged info blocks, directory_size
// and file_size. Prints its two progress lines. Returns 0, or -1 when a read or write failed
// (its line is then left open for the caller's "Error\n"). Both handles stay open.
[[nodiscard]] int finish_patch();

// Test seam: lets unit tests provoke, at one exact call, the failures that the real system
// cannot be made to produce on demand. Product code never sets it; all zero means no fault.
struct patch_faults {
    bool refuse_packed_buffer; // the heap refuses add_file's packed buffer
    bool refuse_raw_buffer;    // the heap refuses add_file's raw buffer
    bool refuse_copy_buffer;   // the heap refuses finish_patch's copy buffer
    int zlib_failure;          // 0, or which zlib call fails: 1 deflateInit_, 2 deflate, 3 deflateEnd
    int64_t short_read;        // > 0: the source read yields this many bytes fewer than measured
    uint64_t size_limit;       // > 0: stands in for the 2^32 bound on the patch file's size
};
extern patch_faults faults;
