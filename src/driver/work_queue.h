#pragma once
// Packing on several cores. The main thread probes the table's rows in order, measures each
// found file once and offers it to the queue; worker threads pack the offered entries into
// buffers the main thread hands them; the main thread takes the packed entries back strictly
// in table order, appends each one and retires it. Workers never allocate, print, touch an
// output or change the run record, so a run on N threads is byte for byte the run on one.
//
// The main thread owns every buffer. It admits entries strictly in table order: an entry gets
// its one block (raw and packed buffers, entry_memory() bytes) when the blocks of the entries
// admitted before it and not yet retired leave room for it within the budget; a retired
// entry's block goes back to a small pool and serves a later entry that fits it without asking
// the heap. The pool's blocks count against the budget too, so at any moment the blocks the
// queue holds are at most the budget, or one entry's alone: an entry that needs more than the
// budget is admitted once everything before it is retired, with the pool emptied first.
//
// A refusal has one path. An entry the heap refuses its block waits, and no entry after it is
// admitted, until nothing before it is in flight; it is then tried again with the pool
// emptied and every worker but one ended, its zlib state given back, so that the queue holds
// what a run on one thread holds. Only a refusal then makes it "Out of memory", as on one
// thread; a run that memory forced down to one worker goes on with it. Workers get zlib's
// state before they start, so zlib never refuses them.

#include <cstdint>

#include "patch_writer.h"

// Raw and packed bytes the queue may hold at once: the blocks of the entries in flight and
// the pool's.
constexpr uint64_t memory_budget = uint64_t{64} << 20;

// Each worker's stack. Measured by handing workers a 1 MiB stack filled with a pattern and
// counting the bytes a run changed: at most 8 KiB in a Debug build, glibc's thread record and
// thread-local storage included; the deepest path is deflate's. 64 KiB leaves eight times that.
// The sanitizers' runtimes need far more of it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t worker_stack_size = uint32_t{1} << 20;
#else
constexpr uint32_t worker_stack_size = uint32_t{64} << 10;
#endif

// How the queue packs an entry and where its blocks come from. The product uses real_step();
// a unit test passes a fake one, to check the queue's order and accounting.
struct queue_step {
    // Packs or copies the entry into the buffers it was handed, on a worker thread, with that
    // worker's deflater (ready). Touches nothing but the entry, its source and `d`.
    void (*pack)(void* context, file_entry* entry, deflater* d);
    // Asks the heap for a block of `size` bytes (at least one) on the main thread; nullptr when
    // refused.
    void* (*take)(void* context, uint64_t size);
    // Gives a block of `size` bytes from take() back, on the main thread.
    void (*give)(void* context, void* block, uint64_t size);
    void* context; // handed to each call above
};

// pack_entry(), and memory mapped from the system (map_memory, unmap_memory), so that a block
// given back leaves no hole in the heap.
[[nodiscard]] queue_step real_step();

struct work_queue;

// Starts up to `worker_count` workers, each with a deflater readied first and a stack of
// worker_stack_size: one whose deflater or thread is refused is not started. `budget` bounds
// the blocks held (memory_budget in a run). Returns the queue, or nullptr when no worker could
// be started (the run then packs on the main thread alone).
[[nodiscard]] work_queue* start_queue(int worker_count, uint64_t budget, queue_step step);

// Whether the queue takes another entry now: a slot and an open source are free, and no entry
// is waiting for memory.
[[nodiscard]] bool has_room(work_queue* queue);

// Takes a measured entry (new_entry() and measure_entry(), or copied_entry()) and admits it
// when it fits. The queue owns the entry and its source from now on.
void offer(work_queue* queue, file_entry entry);

// The oldest entry in flight, packed or not, or nullptr when nothing is in flight. Does not
// wait. The entry stays the queue's.
[[nodiscard]] const file_entry* oldest(work_queue* queue);

// The entry in flight `age` places after the oldest (0: the oldest), packed or not, or nullptr
// when fewer are in flight. Does not wait. Only a copy's fields are settled before it is
// packed: no worker writes them.
[[nodiscard]] const file_entry* in_flight_at(work_queue* queue, uint32_t age);

// Waits for the oldest entry to be packed (or refused its memory for good) and returns it,
// for ever or at most `timeout_ms` milliseconds (nullptr when it is not packed by then). Call
// only when oldest() gave an entry. The entry stays the queue's; retire() it after appending.
[[nodiscard]] const file_entry* wait_packed(work_queue* queue, int timeout_ms = -1);

// How much of the oldest entry was compressed so far, in percent of its size.
[[nodiscard]] uint32_t oldest_percent(work_queue* queue);

// Releases the oldest entry: its source, its block (to the pool or the heap) and its share of
// the budget; then admits what now fits.
void retire(work_queue* queue);

// The bytes of the blocks the queue holds now: in flight and in the pool.
[[nodiscard]] uint64_t memory_held(work_queue* queue);

// Stops the workers once their current entry is packed, releases every entry still in flight,
// the pool and the workers' deflaters, and frees the queue.
void stop_queue(work_queue* queue);
