#include "work_queue.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace {

// Sources open at once: found but not yet read (a worker closes a source as soon as it is
// read). Enough to look far ahead; start_queue() lowers it to a quarter of the handles the
// process may hold, so that a probe never fails for want of a handle.
constexpr uint32_t max_open_sources = 256;
// Bytes of files offered and not yet taken by a worker at least, when the oldest entry in
// flight is smaller: a few hundred small files, or a few large ones.
constexpr uint64_t lookahead_size = uint64_t{4} << 20;
// Blocks below large_block come in sizes of a power of two from least_block on, so that a
// pooled block serves any later entry of its class; larger blocks are as large as asked and
// serve an entry that needs at most a quarter less.
constexpr uint64_t least_block = uint64_t{64} << 10;
constexpr uint64_t large_block = uint64_t{1} << 20;

uint64_t block_size_for(uint64_t need) {
    if (need >= large_block) {
        return need;
    }
    uint64_t size = least_block;
    while (size < need) {
        size *= 2;
    }
    return size;
}

work_slot& slot_at(work_queue* queue, uint32_t i) {
    return queue->slots[(queue->head + i) % slot_count];
}

// Counts the slot's file as taken: no longer waiting for a packer.
void count_taken(work_queue* queue, work_slot* slot) {
    ++queue->taken;
    queue->untaken_size -= slot->untaken_size;
    slot->untaken_size = 0;
}

// Takes the next admitted entry and packs it with `d`, the lock released meanwhile: on a
// worker, or on the main thread when no worker was started.
work_slot& pack_next(work_queue* queue, deflater* d, std::unique_lock<std::mutex>* held) {
    work_slot& slot = slot_at(queue, queue->taken);
    count_taken(queue, &slot);
    slot.state = slot_packing;
    held->unlock();
    if (slot.entry.outcome == entry_pending) {
        queue->step.pack(queue->step.context, &slot.entry, d);
    }
    held->lock();
    slot.state = slot_packed;
    if (slot.holds_source && slot.entry.source_fd == -1) {
        slot.holds_source = false;
        --queue->open_sources;
    }
    return slot;
}

void work(void* argument) {
    auto* worker = static_cast<worker_record*>(argument);
    work_queue* queue = worker->queue;
    std::unique_lock<std::mutex> held(queue->lock);
    for (;;) {
        // Entries are admitted and taken in table order, so the admitted ones not yet taken
        // follow the taken ones: the next to take is at `taken`, if it is queued.
        const auto is_dismissed = [&] {
            return queue->is_stopping || worker->index >= queue->worker_limit;
        };
        queue->changed.wait(held, [&] {
            return is_dismissed() || (queue->taken < queue->in_flight &&
                                      slot_at(queue, queue->taken).state == slot_queued);
        });
        if (is_dismissed()) {
            break;
        }
        const work_slot& slot = pack_next(queue, &worker->d, &held);
        // Only the main thread waits for a packed entry, and only for the oldest: waking it
        // for any other would only cost a switch.
        if (&slot == &slot_at(queue, 0)) {
            queue->changed.notify_all();
        }
    }
}

// Frees pooled blocks, the largest first, until `room` more bytes fit the budget beside what
// is held, or the pool is empty.
void trim_pool(work_queue* queue, uint64_t room) {
    while (queue->pool_count > 0 && queue->in_use + queue->pool_held + room > queue->budget) {
        uint32_t largest = 0;
        for (uint32_t i = 1; i < queue->pool_count; ++i) {
            largest = queue->pool[i].size > queue->pool[largest].size ? i : largest;
        }
        queue->step.give(queue->step.context, queue->pool[largest].block,
                         queue->pool[largest].size);
        queue->pool_held -= queue->pool[largest].size;
        queue->pool[largest] = queue->pool[--queue->pool_count];
    }
}

// Takes the pool's smallest block that serves `need` bytes without much to spare, or nullptr.
// With no worker, one entry is in flight at a time and no other can want the budget it ties
// up: any block large enough serves.
void* take_pooled(work_queue* queue, uint64_t need, uint64_t* size) {
    uint32_t best = queue->pool_count;
    for (uint32_t i = 0; i < queue->pool_count; ++i) {
        const uint64_t s = queue->pool[i].size;
        const bool fits = queue->worker_count == 0 ? s >= need
                          : need >= large_block    ? s >= need && s <= need + need / 4
                                                   : s == block_size_for(need);
        if (fits && (best == queue->pool_count || s < queue->pool[best].size)) {
            best = i;
        }
    }
    if (best == queue->pool_count) {
        return nullptr;
    }
    void* block = queue->pool[best].block;
    *size = queue->pool[best].size;
    queue->pool_held -= *size;
    queue->pool[best] = queue->pool[--queue->pool_count];
    return block;
}

// With no worker, the pool holds at most the block of the last entry, too small for the next
// (take_pooled() found none): that block grows to `size` bytes, so that the main thread alone
// holds no more than the block of the largest entry it has met, as when it held one entry's
// buffers at a time, and only the pages it has never touched fault in. Returns nullptr when
// there is none to grow, or the growth was refused (the pooled block is then given back).
void* grow_pooled(work_queue* queue, uint64_t size) {
    if (queue->worker_count > 0 || queue->pool_count == 0) {
        return nullptr;
    }
    assert(queue->pool_count == 1);
    const pool_block kept = queue->pool[0];
    queue->pool_count = 0;
    queue->pool_held = 0;
    return queue->step.grow(queue->step.context, kept.block, kept.size, size);
}

// Ends every worker but the first and gives their zlib states back, so that an entry refused
// alone is tried again holding what a run on one thread holds. Called only while nothing is in
// flight but that entry, so the workers it ends are idle.
void dismiss_extra_workers(work_queue* queue) {
    if (queue->worker_count <= 1) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(queue->lock);
        queue->worker_limit = 1;
        queue->changed.notify_all();
    }
    for (int i = 1; i < queue->worker_count; ++i) {
        join_thread(&queue->workers[i].thread);
        end_deflater(&queue->workers[i].d);
    }
    queue->worker_count = 1;
}

enum admission { admitted, must_wait, refused, not_carved };

// Blocks carved from the ring start on a cache line, so that two workers filling neighbouring
// blocks never write to one line.
constexpr uint64_t ring_alignment = 64;

// Gives the ring back, with no block carved from it in flight.
void give_ring(work_queue* queue) {
    if (queue->ring != nullptr) {
        assert(queue->ring_count == 0);
        queue->step.give(queue->step.context, queue->ring, queue->budget);
        queue->ring = nullptr;
    }
}

// Whether the workers' blocks come from the ring: taking it, once nothing else is held, when
// it was not taken yet or was given back for an entry larger than it. A refusal is no entry's:
// the blocks are then taken one by one for the rest of the run, as the budget allows.
bool has_ring(work_queue* queue) {
    if (queue->ring != nullptr) {
        return true;
    }
    if (queue->worker_count == 0 || !queue->step.uses_ring || queue->is_ring_refused ||
        queue->in_use > 0) {
        return false;
    }
    trim_pool(queue, queue->budget + 1); // empties it: the ring is the whole budget
    queue->ring = static_cast<uint8_t*>(queue->step.take(queue->step.context, queue->budget));
    queue->is_ring_refused = queue->ring == nullptr;
    queue->ring_count = 0;
    return queue->ring != nullptr;
}

// Carves the slot's entry a block of `need` bytes from the ring, in table order: at the lowest
// place that leaves every block in flight where it is, so that the pages in use stay few and
// are used again and again; the ring's far end is reached only while that much is in flight.
// Returns not_carved when there is no ring, or the entry needs more than all of it (alone, it
// is then given back, and the entry's block taken on its own).
admission carve_block(work_queue* queue, work_slot* slot, uint64_t need, bool is_alone) {
    const uint64_t size = (need + ring_alignment - 1) / ring_alignment * ring_alignment;
    if (size > queue->budget) {
        if (is_alone) {
            give_ring(queue); // nothing is carved from it: the entry has the budget to itself
        }
        return queue->ring != nullptr ? must_wait : not_carved;
    }
    if (!has_ring(queue)) {
        return not_carved;
    }
    uint64_t start = 0;
    if (queue->ring_count == 0) {
        queue->is_ring_wrapped = false;
        queue->ring_tail = 0;
    } else if (!queue->is_ring_wrapped && size <= queue->ring_tail) {
        queue->is_ring_wrapped = true; // below the oldest: start again from the ring's start
    } else if (queue->ring_head + size <=
               (queue->is_ring_wrapped ? queue->ring_tail : queue->budget)) {
        start = queue->ring_head;
    } else {
        return must_wait; // nothing before it in flight leaves an empty ring: it fits then
    }
    queue->ring_head = start + size;
    ++queue->ring_count;
    slot->block = queue->ring + start;
    slot->block_size = size;
    slot->is_in_ring = true;
    place_buffers(&slot->entry, queue->ring + start);
    return admitted;
}

// After the oldest entry, whose block was carved from the ring, is retired: the next block
// carved and in flight is the oldest now.
void free_oldest_carved(work_queue* queue) {
    --queue->ring_count;
    for (uint32_t i = 0; i < queue->in_flight && queue->ring_count > 0; ++i) {
        const work_slot& slot = slot_at(queue, i);
        if (slot.is_in_ring) {
            const auto start =
                static_cast<uint64_t>(static_cast<uint8_t*>(slot.block) - queue->ring);
            // Blocks go round in order: a start below the old oldest's is past the wrap.
            queue->is_ring_wrapped = queue->is_ring_wrapped && start >= queue->ring_tail;
            queue->ring_tail = start;
            return;
        }
    }
    assert(queue->ring_count == 0);
}

// Readies the main thread's zlib state when no worker packs, before an entry's block is taken,
// as a worker's is made before its first entry; when memory is refused, tries again with the
// pool emptied, as a refused block would be. Returns false when memory was refused: the entry
// is then refused as if its block had been. Any other failure is left for pack_entry() to meet.
bool ready_own_deflater(work_queue* queue) {
    if (queue->worker_count > 0 || ready_deflater(&queue->own) != deflate_no_memory) {
        return true;
    }
    trim_pool(queue, queue->budget + 1);
    return ready_deflater(&queue->own) != deflate_no_memory;
}

// Gives the slot's entry a block of `need` bytes: from the pool, else from the heap when it
// fits the budget beside the entries in flight. `is_alone` says that nothing before it is in
// flight: it is then admitted whatever the budget says, and a refusal is tried again with the
// pool emptied. An entry refused before (`is_retry`) is tried with the pool emptied at once.
admission take_block(work_queue* queue, work_slot* slot, uint64_t need, bool is_alone,
                     bool is_retry) {
    if (is_retry) {
        trim_pool(queue, queue->budget + 1); // empties it: nothing else is held now
        give_ring(queue);
        dismiss_extra_workers(queue);
    }
    const admission carved = carve_block(queue, slot, need, is_alone);
    if (carved != not_carved) {
        return carved;
    }
    uint64_t size = 0;
    void* block = take_pooled(queue, need, &size);
    if (block == nullptr) {
        size = block_size_for(need);
        if (queue->in_use + size > queue->budget) {
            if (!is_alone) {
                return must_wait;
            }
            size = need; // alone and above the budget: no byte more than it needs
        }
        block = grow_pooled(queue, size);
    }
    if (block == nullptr) {
        trim_pool(queue, size);
        block = queue->step.take(queue->step.context, size);
        if (block == nullptr && is_alone) {
            // Nothing else held: no pooled block, and the zlib state of one worker only.
            trim_pool(queue, queue->budget + 1);
            dismiss_extra_workers(queue);
            size = need;
            block = queue->step.take(queue->step.context, size);
        }
        if (block == nullptr) {
            return refused;
        }
    }
    slot->block = block;
    slot->block_size = size;
    queue->in_use += size;
    place_buffers(&slot->entry, static_cast<uint8_t*>(block));
    return admitted;
}

void set_state(work_queue* queue, work_slot* slot, slot_state state) {
    const std::lock_guard<std::mutex> held(queue->lock);
    slot->state = state;
    queue->changed.notify_all();
}

// Admits the newest entry when it waits and now fits, or is alone; only the newest can wait,
// since has_room() stops the offers while it does. Main thread.
void admit(work_queue* queue) {
    if (queue->in_flight == 0) {
        return;
    }
    const uint32_t position = queue->in_flight - 1;
    work_slot& slot = slot_at(queue, position);
    const bool is_alone = position == 0;
    slot_state state = slot_free;
    {
        // A worker may be packing the newest entry, and so be changing its state.
        const std::lock_guard<std::mutex> held(queue->lock);
        state = slot.state;
    }
    if (state != slot_waiting && !(state == slot_refused && is_alone)) {
        return;
    }
    const uint64_t need = entry_memory(&slot.entry);
    const admission result = need == 0 ? admitted
                             : ready_own_deflater(queue)
                                 ? take_block(queue, &slot, need, is_alone, state == slot_refused)
                                 : refused;
    if (result == must_wait) {
        return;
    }
    if (result == refused && !is_alone) {
        set_state(queue, &slot, slot_refused);
        return;
    }
    if (result == refused) {
        slot.entry.outcome = entry_no_memory; // as on one thread; the source stays for retire()
    }
    const std::lock_guard<std::mutex> held(queue->lock);
    if (slot.entry.outcome != entry_pending && queue->taken == position) {
        // Nothing for a worker to do (bytes to copy when appended, or an outcome known
        // already), and every entry before it taken: it counts as taken and packed at once, so
        // that no worker is woken for it. A re-run that copies nearly everything then costs no
        // hand-over between threads per entry.
        count_taken(queue, &slot);
        slot.state = slot_packed; // only the main thread, this one, waits for a packed entry
        return;
    }
    slot.state = slot_queued;
    queue->changed.notify_all();
}

// Gives a block back: to the pool when it has a place and the budget room, else to the heap.
void give_block(work_queue* queue, void* block, uint64_t size) {
    if (queue->pool_count < pool_size && queue->in_use + queue->pool_held + size <= queue->budget) {
        queue->pool[queue->pool_count++] = {block, size};
        queue->pool_held += size;
    } else {
        queue->step.give(queue->step.context, block, size);
    }
}

void pack_real(void* /*context*/, file_entry* entry, deflater* d) {
    pack_entry(entry, d);
}

// Every block is mapped from the system, none comes from the heap: a freed block gives its
// memory back at once, where blocks of ever other sizes from the heap leave holes that later,
// larger blocks cannot use, and the peak grows past the budget.
void* take_real(void* /*context*/, uint64_t size) {
    return refuses_every_block ? nullptr : map_memory(size);
}

void give_real(void* /*context*/, void* block, uint64_t size) {
    unmap_memory(block, size);
}

void* grow_real(void* /*context*/, void* block, uint64_t size, uint64_t new_size) {
    if (refuses_every_block) {
        unmap_memory(block, size);
        return nullptr;
    }
    return grow_memory(block, size, new_size);
}

} // namespace

bool refuses_every_block = false;

queue_step real_step() {
    return {pack_real, take_real, give_real, grow_real, nullptr, true};
}

void start_queue(work_queue* queue, int worker_count, uint64_t budget, queue_step step) {
    // Every field is set before the first worker starts reading them.
    queue->step = step;
    queue->budget = budget;
    const int quarter = count_handle_limit() / 4;
    queue->source_limit = quarter < 1 ? 1 : std::min<uint32_t>(quarter, max_open_sources);
    queue->worker_count = 0;
    queue->worker_limit = max_workers;
    queue->own = new_deflater();
    for (work_slot& slot : queue->slots) {
        slot.state = slot_free;
    }
    queue->head = 0;
    queue->in_flight = 0;
    queue->taken = 0;
    queue->untaken_size = 0;
    queue->open_sources = 0;
    queue->is_stopping = false;
    queue->in_use = 0;
    queue->pool_count = 0;
    queue->pool_held = 0;
    queue->ring = nullptr;
    queue->is_ring_refused = false;
    queue->ring_head = 0;
    queue->ring_tail = 0;
    queue->ring_count = 0;
    queue->is_ring_wrapped = false;
    const int wanted = std::min(worker_count, max_workers);
    for (int i = 0; i < wanted; ++i) {
        worker_record& worker = queue->workers[queue->worker_count];
        worker.queue = queue;
        worker.index = queue->worker_count;
        worker.d = new_deflater();
        worker.thread = {work, &worker, 0, nullptr, 0};
        // Without its zlib state or its thread a worker is not started; the run goes on with
        // those it has.
        if (ready_deflater(&worker.d) != 0) {
            break;
        }
        if (start_thread(&worker.thread, worker_stack_size) != 0) {
            end_deflater(&worker.d);
            break;
        }
        ++queue->worker_count;
    }
}

bool has_room(work_queue* queue) {
    const std::lock_guard<std::mutex> held(queue->lock);
    // The main thread alone packs one entry at a time: nothing is gained by looking ahead.
    const uint32_t lookahead = queue->worker_count == 0 ? 1 : slot_count;
    if (queue->in_flight == lookahead || queue->open_sources >= queue->source_limit) {
        return false;
    }
    // The workers need files to go on with while the main thread waits for the oldest: about
    // as many bytes as it has, and never less than lookahead_size. More would only hold blocks
    // that no worker reaches before the main thread looks again.
    if (queue->in_flight > 0 &&
        queue->untaken_size >=
            std::max<uint64_t>(lookahead_size, slot_at(queue, 0).entry.unpacked_size)) {
        return false;
    }
    const slot_state newest =
        queue->in_flight == 0 ? slot_free : slot_at(queue, queue->in_flight - 1).state;
    return newest != slot_waiting && newest != slot_refused;
}

void offer(work_queue* queue, file_entry entry) {
    {
        const std::lock_guard<std::mutex> held(queue->lock);
        assert(queue->in_flight < slot_count);
        work_slot& slot = slot_at(queue, queue->in_flight);
        slot.entry = entry;
        slot.progress.store(0, std::memory_order_relaxed);
        // Only a worker's progress can be watched: the main thread packs while nobody looks.
        slot.entry.progress = queue->worker_count > 0 ? &slot.progress : nullptr;
        slot.block = nullptr;
        slot.block_size = 0;
        slot.is_in_ring = false;
        slot.holds_source =
            entry.source_fd != -1 && entry.kind == entry_to_pack; // a copy's is shared
        slot.state = slot_waiting;
        slot.untaken_size = entry.outcome == entry_pending ? entry.unpacked_size : 0;
        queue->untaken_size += slot.untaken_size;
        ++queue->in_flight;
        queue->open_sources += slot.holds_source ? 1 : 0;
    }
    admit(queue);
}

const file_entry* oldest(work_queue* queue) {
    // in_flight and head change on the main thread alone, and so does the row.
    return queue->in_flight == 0 ? nullptr : &slot_at(queue, 0).entry;
}

const file_entry* wait_packed(work_queue* queue, int timeout_ms) {
    std::unique_lock<std::mutex> held(queue->lock);
    assert(queue->in_flight > 0);
    const auto is_packed = [&] { return slot_at(queue, 0).state == slot_packed; };
    if (queue->worker_count == 0 && slot_at(queue, 0).state == slot_queued) {
        pack_next(queue, &queue->own, &held); // the oldest, as one entry at most is in flight
    }
    if (timeout_ms < 0) {
        queue->changed.wait(held, is_packed);
    } else if (!queue->changed.wait_for(held, std::chrono::milliseconds(timeout_ms), is_packed)) {
        return nullptr;
    }
    return &slot_at(queue, 0).entry;
}

uint32_t oldest_percent(work_queue* queue) {
    const work_slot& slot = slot_at(queue, 0);
    const uint64_t size = slot.entry.unpacked_size; // the main thread's since the offer
    const uint64_t done = slot.progress.load(std::memory_order_relaxed);
    return size == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(done * 100 / size, 100));
}

void retire(work_queue* queue) {
    void* block = nullptr;
    uint64_t size = 0;
    bool is_in_ring = false;
    {
        const std::lock_guard<std::mutex> held(queue->lock);
        work_slot& slot = slot_at(queue, 0);
        assert(slot.state == slot_packed);
        if (slot.holds_source) {
            --queue->open_sources;
        }
        close_source(&slot.entry);
        block = slot.block;
        size = slot.block_size;
        is_in_ring = slot.is_in_ring;
        slot.state = slot_free;
        queue->head = (queue->head + 1) % slot_count;
        --queue->in_flight;
        --queue->taken;
    }
    if (is_in_ring) {
        free_oldest_carved(queue);
    } else if (block != nullptr) {
        queue->in_use -= size;
        give_block(queue, block, size);
    }
    admit(queue);
}

uint64_t memory_held(work_queue* queue) {
    return queue->in_use + queue->pool_held + (queue->ring != nullptr ? queue->budget : 0);
}

void stop_queue(work_queue* queue) {
    {
        const std::lock_guard<std::mutex> held(queue->lock);
        queue->is_stopping = true;
        queue->changed.notify_all();
    }
    for (int i = 0; i < queue->worker_count; ++i) {
        join_thread(&queue->workers[i].thread);
        end_deflater(&queue->workers[i].d);
    }
    end_deflater(&queue->own);
    while (queue->in_flight > 0) {
        work_slot& slot = slot_at(queue, 0);
        close_source(&slot.entry);
        if (slot.block != nullptr && !slot.is_in_ring) {
            queue->step.give(queue->step.context, slot.block, slot.block_size);
        }
        queue->head = (queue->head + 1) % slot_count;
        --queue->in_flight;
    }
    queue->ring_count = 0; // what was carved from it went with the entries
    give_ring(queue);
    trim_pool(queue, queue->budget + 1);
}
