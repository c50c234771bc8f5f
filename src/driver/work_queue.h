#pragma once
// Packing, on several cores or on the main thread alone. The main thread probes the table's
// rows in order, measures each found file once and offers it to the queue; worker threads
// pack the offered entries into buffers the main thread hands them (with no worker, the main
// thread packs each one itself when its turn comes); the main thread takes the packed entries
// back strictly in table order, appends each one and retires it. Workers never allocate,
// print, touch an output or change the run record, and every thread count goes through this
// one path, so a run on N threads is byte for byte the run on one.
//
// The main thread owns every buffer. It admits entries strictly in table order: an entry gets
// its one block (raw and packed buffers, entry_memory() bytes) when the blocks of the entries
// admitted before it and not yet retired leave room for it within the budget. With workers,
// the blocks are carved from a ring: one block of the budget's size, taken once for the run.
// Entries are admitted and retired in one order, so a retired entry's block is always the
// oldest carved: the ring's room comes back in order, and is carved again for later entries
// of any size, whose pages are then in memory already. Memory goes back to the system only to
// make room: for an entry that needs more than the budget, admitted once everything before it
// is retired, and after a refusal. Without the ring (with no worker, or when the system refused
// it), each entry's block is taken on its own, and a retired entry's block goes back to a
// small pool and serves a later entry that fits it. The pool's blocks count against the budget
// too, so at any moment the blocks the queue holds are at most the budget, or one entry's
// alone. With no worker, the pool keeps one block, which serves any entry it is large enough
// for and grows for a larger one: the main thread alone holds what its largest entry needs.
//
// A refusal has one path. An entry the heap refuses its block waits, and no entry after it is
// admitted, until nothing before it is in flight; it is then tried again with the pool and the
// ring given back and every worker but one ended, its zlib state given back, so that the queue
// holds what a run on one thread holds. Only a refusal then makes it "Out of memory", as on one
// thread; a run that memory forced down to one worker goes on with it. Workers get zlib's
// state before they start, so zlib never refuses them; with no worker, the main thread asks
// for its own before the first block it takes, and a refusal there is a refused block.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "patch_writer.h"
#include "platform.h"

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
    // Packs the entry into the buffers it was handed, on a worker thread with that worker's
    // deflater, or on the main thread with its own (ready, or never readied when the heap
    // refused zlib's state for a reason other than memory). Touches nothing but the entry, its
    // source and `d`.
    void (*pack)(void* context, file_entry* entry, deflater* d);
    // Asks the heap for a block of `size` bytes (at least one) on the main thread; nullptr when
    // refused.
    void* (*take)(void* context, uint64_t size);
    // Gives a block of `size` bytes from take() back, on the main thread.
    void (*give)(void* context, void* block, uint64_t size);
    // Gives a block of `size` bytes from take() back and takes one of `new_size` bytes in its
    // place, on the main thread; nullptr when refused (the block is then given back all the
    // same). The main thread alone grows the one block it keeps, rather than mapping a new one
    // whose every page faults in afresh.
    void* (*grow)(void* context, void* block, uint64_t size, uint64_t new_size);
    void* context; // handed to each call above
    // Whether the workers' blocks are carved from a ring, one block of the budget's size taken
    // when the first is needed; when false, or when the ring is refused, each entry's block is
    // taken on its own.
    bool uses_ring;
};

// pack_entry(), and memory mapped from the system (map_memory, unmap_memory, grow_memory), so
// that a block given back leaves no hole in the heap; with workers, the ring.
[[nodiscard]] queue_step real_step();

// Test seam: while set, real_step() refuses every block, as a system with no memory left to
// map would, so that a unit test can watch a refusal end a whole run. Product code never sets
// it; it is read on the main thread alone.
extern bool refuses_every_block;

// Inside the queue; work_queue below holds them.
constexpr uint32_t slot_count = 1024; // entries in flight at most: enough that the workers go
                                      // on with the small files behind a large one while it is
                                      // packed; the memory budget bounds what they hold
constexpr int max_workers = 256;      // as many as a run may ask for
constexpr uint32_t pool_size = 64;    // free blocks kept for later entries: a few suffice, as
                                      // the entries are admitted and retired in one order

enum slot_state {
    slot_free,    // holds nothing
    slot_waiting, // offered, held back until the memory it needs is retired
    slot_refused, // the heap refused its block; tried again once nothing before it is in flight
    slot_queued,  // admitted: ready for a worker (or, with none, for the main thread)
    slot_packing, // a worker (or the main thread) packs it now
    slot_packed,  // packed (or refused for good), waiting to be appended
};

struct work_slot {
    file_entry entry;      // written by the main thread until queued, by its packer while packing
    void* block;           // the entry's buffers; nullptr = none
    uint64_t block_size;   // bytes of `block`
    bool is_in_ring;       // `block` was carved from the ring, and goes back to it
    bool holds_source;     // counted in open_sources
    uint32_t untaken_size; // bytes of its file counted in untaken_size until a packer takes it
    slot_state state;      // guarded by the lock
    std::atomic<uint32_t> progress; // bytes compressed so far, set by the worker packing it
};

struct pool_block {
    void* block;
    uint64_t size;
};

struct work_queue;

struct worker_record {
    work_queue* queue;
    int index;  // its place in work_queue::workers
    deflater d; // readied before the thread starts; the worker's alone afterwards
    worker_thread thread;
};

// The queue's record, which its owner keeps (the run driver on its stack, about 200 KiB) from
// start_queue() to stop_queue(), so that no request for it can be refused. Its fields are the
// queue's own. `lock` guards the slots' states, head, in_flight, taken, untaken_size,
// open_sources, worker_limit and is_stopping; `changed` is signalled whenever a slot changes state
// or the queue is stopped. The memory figures, the pool and `own` are the main thread's alone.
struct work_queue {
    std::mutex lock;
    std::condition_variable changed;
    queue_step step;                    // fixed at the start
    uint64_t budget;                    // fixed at the start
    uint32_t source_limit;              // open_sources at most; fixed at the start
    worker_record workers[max_workers]; // [0, worker_count) started
    int worker_count;                   // the main thread's alone; 0 = it packs itself
    int worker_limit;                   // workers from this index on end
    deflater own;                       // the main thread's, when no worker was started;
                                        // readied before the first block is taken
    work_slot slots[slot_count];        // a ring in table order, from `head`
    uint32_t head;                      // the oldest entry in flight: the next to append
    uint32_t in_flight;                 // slots in use, from head on
    uint32_t taken;             // slots from head on that a packer took (or will not need to)
    uint32_t open_sources;      // entries in flight whose source is still open
    uint64_t untaken_size;      // bytes of the files to pack that no packer took yet
    bool is_stopping;           // workers end
    uint64_t in_use;            // bytes of the blocks of the entries in flight
    pool_block pool[pool_size]; // free blocks, [0, pool_count)
    uint32_t pool_count;
    uint64_t pool_held;   // bytes of the pool's blocks
    uint8_t* ring;        // the block of `budget` bytes that the entries' blocks are carved from,
                          // in table order; nullptr = none (not taken yet, or given back)
    bool is_ring_refused; // taking the ring was refused: each block is taken on its own
    uint64_t ring_head;   // where the next block carved starts
    uint64_t ring_tail;   // where the oldest block carved and in flight starts
    uint32_t ring_count;  // blocks carved and in flight
    bool is_ring_wrapped; // the newest blocks lie below the oldest, from the ring's start
};

// Makes `queue` ready and starts up to `worker_count` workers, each with a deflater readied
// first and a stack of worker_stack_size: one whose deflater or thread is refused is not
// started. With none (`worker_count` 0, or every one refused) the main thread packs each entry
// itself when it waits for it, with a deflater of its own, and takes one entry at a time, so
// that a run on one thread probes no row before the file of the row before it is appended.
// `budget` bounds the blocks held (memory_budget in a run).
void start_queue(work_queue* queue, int worker_count, uint64_t budget, queue_step step);

// Whether the queue takes another entry now: a slot and an open source are free, no entry is
// waiting for memory, and the files that no worker took yet are fewer bytes than the workers
// need to go on with while the oldest entry is packed.
[[nodiscard]] bool has_room(work_queue* queue);

// Takes a measured entry (new_entry() and measure_entry(), or copied_entry()) and admits it
// when it fits. The queue owns the entry and its source from now on.
void offer(work_queue* queue, file_entry entry);

// The oldest entry in flight, packed or not, or nullptr when nothing is in flight. Does not
// wait. The entry stays the queue's.
[[nodiscard]] const file_entry* oldest(work_queue* queue);

// Waits for the oldest entry to be packed (or refused its memory for good) and returns it,
// for ever or at most `timeout_ms` milliseconds (nullptr when it is not packed by then). With
// no worker, packs it first, however long that takes. Call only when oldest() gave an entry.
// The entry stays the queue's; retire() it after appending.
[[nodiscard]] const file_entry* wait_packed(work_queue* queue, int timeout_ms = -1);

// How much of the oldest entry was compressed so far, in percent of its size.
[[nodiscard]] uint32_t oldest_percent(work_queue* queue);

// Releases the oldest entry: its source, its block (to the pool or the heap) and its share of
// the budget; then admits what now fits.
void retire(work_queue* queue);

// The bytes of the blocks the queue holds now: in flight and in the pool.
[[nodiscard]] uint64_t memory_held(work_queue* queue);

// Stops the workers once their current entry is packed, releases every entry still in flight,
// the pool and the deflaters.
void stop_queue(work_queue* queue);
