#pragma once
// The patch file writer. A found file becomes an entry in two steps: pack_entry() reads and
// compresses it into buffers of its own, on any thread; append_entry() then writes those bytes
// to the patch file and stages the info block, on the main thread alone, in table order.
// add_file() does both for a run on one thread. finish_patch() closes the patch file with its
// directory. The patch file's layout is described in layout.h.

#include <cstdint>

#include <zlib.h>

#include "run_state.h"

// Statuses of deflate_buffer.
constexpr int deflate_init_failed = -2;  // deflateInit_ refused (zlib had no memory for itself)
constexpr int deflate_call_failed = -3;  // a deflate call returned an error
constexpr int deflate_reset_failed = -4; // deflateReset complained after a complete stream
constexpr int deflate_no_room = -5;      // the stream outgrew `capacity`; only a buffer capped
                                         // below zlib's worst case (sizes near 4 GiB) can see it

// One zlib stream, made ready once and reset for every file: deflateReset gives the stream a
// fresh deflateInit would, without allocating and faulting in zlib's state again.
struct deflater {
    z_stream stream; // zlib's state; valid only while is_ready
    bool is_ready;   // deflateInit_ succeeded and no failure has ended the stream since
};

// A deflater that is not ready yet; deflate_buffer() readies it on first use.
deflater new_deflater();

// Ends the stream, giving zlib's memory back.
void end_deflater(deflater* d);

// Compresses `length` bytes at `src` into one complete zlib stream at compression_level in
// `dest`, which has `capacity` bytes, with `d` (readied when it is not). Returns 0 and sets
// *stream_length on success, else one of the statuses above; the caller then ignores
// *stream_length.
[[nodiscard]] int deflate_buffer(deflater* d, uint8_t* dest, uint32_t capacity, const uint8_t* src,
                                 uint32_t length, uint32_t* stream_length);

// How pack_entry() left an entry.
enum entry_outcome {
    entry_packed = 0,     // ready to append: a stream that is not longer, else the raw bytes
    entry_unmeasured,     // the source's size could not be read
    entry_too_large,      // the source is 4 GiB or larger
    entry_no_memory,      // the heap refused a buffer; nothing was read
    entry_short_read,     // the read gave fewer bytes than measured (or failed)
    entry_deflate_failed, // zlib failed: the raw bytes are appended, then the run stops
};

// One found file on its way into the patch file. The driver fills the first three fields;
// pack_entry() fills the rest and owns the buffers until release_entry().
struct file_entry {
    const char* row;        // the table row: the entry's name, byte for byte
    int source_fd;          // the source, open read-only; closed by pack_entry() once read, or
                            // by release_entry(); -1 = closed
    uint32_t attempt;       // 0 for the first pack_entry(), counted up by the caller for a retry
    entry_outcome outcome;  // set by pack_entry()
    uint32_t unpacked_size; // the source's size, when measured
    int64_t read_size;      // bytes the read gave; -1 when it failed
    uint32_t packed_size;   // bytes to append: the stream's length, or unpacked_size
    bool is_compressed;     // the bytes to append are the stream in `packed`
    uint8_t* raw;           // the file's bytes (malloc); nullptr = not held
    uint8_t* packed;        // its zlib stream (malloc); nullptr = not held
    int copy_fd;            // a copied entry: the earlier patch file that holds its bytes,
                            // the caller's handle; -1 = a packed entry
    uint64_t copy_offset;   // where in copy_fd the entry's bytes begin
};

// A new entry for the open source `fd` of table row `row`.
file_entry new_entry(const char* row, int fd);

// An entry whose bytes are copied, not packed: the same file's entry in an earlier patch file
// open as `patch_fd`, `packed_size` bytes from `offset`, which that patch file's info block
// describes as given. Appending it writes exactly what packing the unchanged file would, and
// prints the same. The entry holds no buffer and no source.
file_entry copied_entry(const char* row, int patch_fd, uint64_t offset, bool is_compressed,
                        uint32_t unpacked_size, uint32_t packed_size);

// The heap an entry asks for: its raw and packed buffers. A size of -1 (unmeasurable) needs
// nothing.
uint64_t entry_memory(int64_t source_size);

// Measures, reads and compresses the entry's source with `d`. Touches nothing but the entry,
// its source and `d`, so that it may run on any thread. The source is closed once it has been
// read; after entry_no_memory it is still open, so that the caller may free memory and try
// again.
void pack_entry(file_entry* entry, deflater* d);

// Appends a packed entry to the patch file and stages its info block, printing its part of
// the transcript line: "[read >> written] ", or the reason it failed. Counts the entry in
// run->entry_count. Returns 0 when the entry was added, -1 when the run must stop (the outputs
// then hold bytes that must be thrown away). Main thread only.
[[nodiscard]] int append_entry(run_state* run, const file_entry* entry);

// Frees an entry's buffers and forgets how it was packed, keeping its source and attempt, so
// that pack_entry() can pack it again.
void reset_entry(file_entry* entry);

// Frees an entry's buffers and closes its source.
void release_entry(file_entry* entry);

// Packs and appends the file open as `fd` for the row `row`, with `d`: a run on one thread.
// The source is closed on every path. Returns as append_entry().
[[nodiscard]] int add_file(run_state* run, const char* row, int fd, deflater* d);

// Closes the patch file's layout: entry_count, a copy of the staged info blocks, directory_size
// and file_size. Prints its two progress lines. Returns 0, or -1 when a read or write failed
// (its line is then left open for the caller's "Error\n"). Both handles stay open.
[[nodiscard]] int finish_patch(run_state* run);

// Test seam: lets unit tests provoke, at one exact call, the failures that the real system
// cannot be made to produce on demand. Product code never sets it; all zero means no fault.
// It is only read while a run packs, so workers may read it concurrently.
struct patch_faults {
    bool refuse_packed_buffer; // the heap refuses pack_entry's packed buffer
    bool refuse_raw_buffer;    // the heap refuses pack_entry's raw buffer
    bool refuse_copy_buffer;   // the heap refuses finish_patch's copy buffer
    const char* refused_row;   // the heap refuses the buffers of this row's first attempt
    int zlib_failure;          // 0, or which zlib call fails: 1 deflateInit_, 2 deflate,
                               // 3 deflateReset
    int64_t short_read;        // > 0: the source read yields this many bytes fewer than measured
    uint64_t size_limit;       // > 0: stands in for the 2^32 bound on the patch file's size
};
extern patch_faults faults;
