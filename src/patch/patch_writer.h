#pragma once
// The patch file writer. A found file becomes an entry in steps: measure_entry() measures its
// source once, on the main thread; its owner then hands it buffers of entry_memory() bytes;
// pack_entry() reads and compresses it into them, on any thread, allocating nothing;
// append_entry() writes the bytes to the patch file (or copies bytes that are compressed
// already from their source) and stages the info block, on the main thread alone, in table
// order. finish_patch() closes the patch file with its directory. The patch file's layout is
// described in layout.h.

#include <atomic>
#include <cstdint>

#include <zlib.h>

#include "run_state.h"

// Statuses of deflate_buffer.
constexpr int deflate_init_failed = -2;  // deflateInit_ refused (zlib had no memory for itself)
constexpr int deflate_call_failed = -3;  // a deflate call returned an error
constexpr int deflate_reset_failed = -4; // deflateReset complained after a complete stream
constexpr int deflate_no_room = -5;      // the stream outgrew `capacity`; only a buffer capped
                                         // below zlib's worst case (sizes near 4 GiB) can see it
constexpr int deflate_no_memory = -6;    // deflateInit_ found no memory for zlib's state

// One zlib stream, made ready once and reset for every file: deflateReset gives the stream a
// fresh deflateInit would, without allocating and faulting in zlib's state again.
struct deflater {
    z_stream stream; // zlib's state; valid only while is_ready
    bool is_ready;   // deflateInit_ succeeded and no failure has ended the stream since
    std::atomic<uint32_t>* progress; // given the input bytes compressed so far of the current
                                     // buffer, for a progress display; nullptr = none
};

// A deflater that is not ready yet; deflate_buffer() readies it on first use.
deflater new_deflater();

// Readies `d` now, so that a thread that packs with it never asks the heap for zlib's state
// later. Returns 0 (also when it was ready), deflate_no_memory when the heap refused zlib's
// state, or deflate_init_failed for any other refusal.
[[nodiscard]] int ready_deflater(deflater* d);

// Ends the stream, giving zlib's memory back.
void end_deflater(deflater* d);

// Compresses `length` bytes at `src` into one complete zlib stream at compression_level in
// `dest`, which has `capacity` bytes, with `d` (readied when it is not). Returns 0 and sets
// *stream_length on success, else one of the statuses above; the caller then ignores
// *stream_length.
[[nodiscard]] int deflate_buffer(deflater* d, uint8_t* dest, uint32_t capacity, const uint8_t* src,
                                 uint32_t length, uint32_t* stream_length);

// How an entry stands.
enum entry_outcome {
    entry_packed = 0,     // ready to append: a stream that is not longer, else the raw bytes
    entry_unmeasured,     // the source's size could not be read
    entry_too_large,      // the source is 4 GiB or larger
    entry_no_memory,      // the heap refused its buffers, or zlib's state; nothing was read
    entry_short_read,     // the read gave fewer bytes than measured (or failed)
    entry_deflate_failed, // zlib failed: the raw bytes are appended, then the run stops
    entry_pending,        // measured and waiting for pack_entry()
};

// What pack_entry() does with an entry's source.
enum entry_kind {
    entry_to_pack, // a file read whole from its start and compressed
    entry_to_copy, // bytes stored already (say, an unchanged entry of an earlier patch file)
                   // read from source_offset and appended as they are
};

// One found file on its way into the patch file. The driver makes it with new_entry() or
// copied_entry(); the buffers are the owner's, handed in before pack_entry() and taken back
// after append_entry(): pack_entry() and append_entry() never allocate or free them.
struct file_entry {
    const char* row;        // the table row: the entry's name, byte for byte
    int source_fd;          // the source, open read-only; closed by pack_entry() once read, or
                            // by close_source(); -1 = closed. A copy's source is borrowed:
                            // its owner keeps it open, and close_source() only forgets it
    entry_kind kind;        // set when made
    int64_t source_offset;  // where the bytes to read start in the source: 0 to pack
    entry_outcome outcome;  // set by measure_entry(), then by pack_entry()
    uint32_t unpacked_size; // the source's size, measured once (a copy: the size it stands for)
    int64_t read_size;      // bytes the read gave; -1 when it failed
    uint32_t packed_size;   // bytes to append: the stream's length, or unpacked_size
    bool is_compressed;     // the bytes to append are the stream in `packed`
    uint8_t* raw;           // unpacked_size bytes for the file (to pack); nullptr = none
    uint8_t* packed;        // packed_capacity(unpacked_size) bytes for its stream (to pack);
                            // nullptr = none, as for every copy
    std::atomic<uint32_t>* progress; // where pack_entry() counts the bytes it compressed, for
                                     // the owner to show; nullptr = nowhere
    file_stamp stamp;       // the source's stamp when it was found, carried for the owner's
                            // record of the run; all zero when none was taken
    int64_t previous_index; // a copy's entry in the owner's record of an earlier run; -1 = none
};

// A new entry for the open source `fd` of table row `row`, to be packed.
file_entry new_entry(const char* row, int fd);

// A new entry whose bytes lie ready in the open source `fd`: `packed_size` bytes from
// `offset`, a zlib stream of `unpacked_size` bytes when `is_compressed`, else the bytes
// themselves. It needs no measuring or packing: its outcome is entry_packed. `fd` stays the
// caller's, to keep open until the entry is appended; several copies may share it, since each
// reads at its own offset without moving the handle's position.
file_entry copied_entry(const char* row, int fd, int64_t offset, uint32_t unpacked_size,
                        uint32_t packed_size, bool is_compressed);

// Measures an entry to pack, once, on its open source: its size is what the budget, the
// buffers, the read and the info block all use, so that a file that grows meanwhile is read
// only as far as measured. Sets the outcome to entry_pending, entry_unmeasured or
// entry_too_large.
void measure_entry(file_entry* entry);

// The buffer bytes a measured entry needs: raw and packed for a pending file to pack, 0 for
// any other entry (a copy is never pending: its bytes go from file to file).
[[nodiscard]] uint64_t entry_memory(const file_entry* entry);

// Hands a pending entry one block of entry_memory() bytes: its raw buffer at the start, its
// packed buffer right after. The caller keeps owning the block.
void place_buffers(file_entry* entry, uint8_t* block);

// Reads a pending entry's source into its buffers and compresses it with `d` (readied when it
// is not). Touches nothing but the entry, its buffers, its source and `d`, and allocates
// nothing when `d` is ready, so that it may run on any thread. Closes the source once it is
// read; an entry that is not pending (a copy, or one whose outcome is known) is left as it is.
void pack_entry(file_entry* entry, deflater* d);

// Appends a packed entry to the patch file at run->data_size, which the patch file's position
// must equal, and stages its info block, printing its part of
// the transcript line: "[read >> written] ", or the reason it failed. A copy's bytes go from
// its source to the patch file without a buffer, with its neighbours when they were told.
// Counts the entry in run->entry_count. Returns 0 when the entry was added, -1 when the run
// must stop (the outputs then hold bytes that must be thrown away). Main thread only.
[[nodiscard]] int append_entry(run_state* run, const file_entry* entry);

// Tells the writer of the entry it will append after every one told before, so that copies
// whose bytes follow one another in their source, told one after another, are copied in one
// call (see copy_ahead.h); an entry never told is appended as well, on its own. Main thread
// only.
void expect_entry(run_state* run, const file_entry* entry);

// Writes the info blocks staged in memory to the temp file, after those written before:
// append_entry() stages them there and writes them out in large pieces. Returns 0, or -1 when
// the write failed. Main thread only.
[[nodiscard]] int write_staged(run_state* run);

// Closes the entry's source if it is still open.
void close_source(file_entry* entry);

// Closes the patch file's layout: entry_count, a copy of the staged info blocks (the pending
// ones written to the temp file first), directory_size
// and file_size. Prints its two progress lines. Returns 0, or -1 when a read or write failed
// (its line is then left open for the caller's "Error\n"). Both handles stay open.
[[nodiscard]] int finish_patch(run_state* run);

// Test seam: lets unit tests provoke, at one exact call, the failures that the real system
// cannot be made to produce on demand. Product code never sets it; all zero means no fault.
// It is only read while a run packs, so workers may read it concurrently. An entry's buffers
// are its owner's, refused through the work queue's seams (queue_step, refuses_every_block).
struct patch_faults {
    bool refuse_copy_buffer; // the heap refuses finish_patch's copy buffer
    int zlib_failure;        // 0, or which zlib call fails: 1 deflateInit_, 2 deflate,
                             // 3 deflateReset
    int64_t short_read;      // > 0: the source read yields this many bytes fewer than measured
    uint64_t size_limit;     // > 0: stands in for the 2^32 bound on the patch file's size
};
extern patch_faults faults;
