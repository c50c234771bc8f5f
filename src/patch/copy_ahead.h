#pragma once
// Copying neighbouring copies in one call. A re-run appends many entries whose bytes it copies
// from the previous patch file, and those that follow one another there are usually appended
// one after another here too. The writer is told of every entry in the order it will append
// them, before it appends the first; when it comes to a copy that starts a run of such
// neighbours, it copies the whole run in one call and then steps over each entry's bytes as it
// appends it. Everything of it is here: the runs told and not yet appended, the part of the
// patch file copied ahead, and the two calls by which the writer decides and steps over.

#include <cstdint>

// Runs of copies kept at most: as many as entries the work queue holds in flight, so that a
// run is known however far ahead it was told. A run told while that many are kept is copied
// entry by entry, as is any copy that was never told.
constexpr uint32_t max_copy_runs = 1024;

// Copies told one after another whose bytes follow one another in their source.
struct copy_run {
    int source_fd; // their source, borrowed from the entries
    int64_t next;  // where the bytes of the next copy to append start in the source
    int64_t end;   // where the bytes of the last copy told end in the source
};

// What the writer keeps of the copies it was told of. All zero is a record with nothing told.
struct copy_ahead {
    copy_run runs[max_copy_runs]; // a ring of runs told and not yet all appended, oldest first
    uint32_t first;               // the oldest run's place in the ring
    uint32_t run_count;           // runs in the ring
    bool may_extend;              // the entry told last was a copy that ended the newest run
    int64_t from;                 // the patch file's bytes from `from` to `to` were copied
    int64_t to;                   // ahead for copies yet to be appended; equal when none
};

// Tells of the next entry the writer will append, after every one told before: a copy of
// `size` bytes at `offset` in `source_fd`, or (`source_fd` -1) an entry of any other kind.
void expect_bytes(copy_ahead* ahead, int source_fd, int64_t offset, uint32_t size);

// Before a copy of `size` bytes at `offset` in `source_fd` is appended at `data_offset`, the
// patch file's position: when it begins a run of two or more copies told, and its bytes were
// not copied ahead already, copies the bytes of the whole run from it on to the patch file in
// one call. The position is left past what landed, where the writer stands once it has
// appended those copies: nothing else is written between them, since they follow one another.
void copy_run_ahead(copy_ahead* ahead, int patch_fd, int64_t data_offset, int source_fd,
                    int64_t offset, uint32_t size);

// How many of the `size` bytes of a copy at `data_offset` in the patch file landed there when
// copied ahead: all of them, fewer when the copy stopped short (a full disk, a file-size
// limit), or -1 when they were not copied ahead (the copy is then made on its own).
[[nodiscard]] int64_t landed_ahead(const copy_ahead* ahead, int64_t data_offset, uint32_t size);
