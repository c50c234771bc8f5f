#pragma once
// Packing on several cores. The main thread probes the table's rows in order and offers each
// found file to the queue; worker threads read and compress the offered files into buffers of
// their own; the main thread takes the packed entries back strictly in table order, appends
// each one and retires it. Workers never print, never touch an output and never change the run
// record, so a run on N threads is byte for byte the run on one.
//
// Memory is bounded: the entries offered but not yet retired may together ask for at most
// memory_budget bytes of raw and packed buffers. A file that needs more than that is packed
// alone, once every entry before it has been retired. A worker refused a buffer leaves its
// entry unpacked; when that entry's turn comes, the queue waits for the workers, frees the
// buffers of every later entry (they are packed again afterwards) and packs it again alone on
// the main thread. Only a refusal then is the run's "Out of memory", as in a run on one thread.

#include <cstdint>

#include "patch_writer.h"

// Raw and packed bytes the offered entries may hold at once.
constexpr uint64_t memory_budget = uint64_t{64} << 20;

struct work_queue;

// Starts up to `worker_count` workers. Returns the queue, or nullptr when no thread could be
// started (the run then packs on the main thread alone).
[[nodiscard]] work_queue* start_queue(int worker_count);

// Whether the queue takes another entry now: it has a free slot and no entry is waiting for
// memory.
[[nodiscard]] bool has_room(work_queue* queue);

// Hands a found file to the workers, or keeps it waiting until enough memory is retired.
// The queue owns the entry from now on.
void offer(work_queue* queue, file_entry entry);

// Waits for the oldest entry to be packed and returns it, or returns nullptr when nothing is
// in flight. The entry stays the queue's; retire() it after appending.
[[nodiscard]] const file_entry* next_packed(work_queue* queue);

// Releases the oldest entry: its buffers, its source and its share of the memory budget.
void retire(work_queue* queue);

// Stops the workers once their current file is packed, releases every entry still in flight
// and frees the queue.
void stop_queue(work_queue* queue);
