#include "work_queue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform.h"

namespace {

// Entries in flight at most: enough that the workers go on with the small files behind a large
// one while it is packed; the memory budget bounds what they hold.
constexpr uint32_t slot_count = 1024;
// Sources open at once: found but not yet read (a worker closes a source as soon as it is
// read). Enough to look far ahead; start_queue() lowers it to a quarter of the handles the
// process may hold, so that a probe never fails for want of a handle.
constexpr uint32_t max_open_sources = 256;

enum slot_state {
    slot_free,    // holds nothing
    slot_waiting, // offered, held back until the memory it needs is retired
    slot_queued,  // ready for a worker
    slot_packing, // a worker packs it now
    slot_packed,  // packed, waiting to be appended
};

struct work_slot {
    file_entry entry;
    uint64_t memory; // what the entry may ask of the heap, by its size when offered
    slot_state state;
};

} // namespace

// Every field but `workers` is guarded by `lock`; `changed` is signalled whenever a slot
// changes state or the queue is paused, resumed or stopped.
struct work_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::thread> workers; // started and joined by the main thread only
    work_slot slots[slot_count];      // a ring in table order, from `head`
    uint32_t head;                    // the oldest entry in flight: the next to append
    uint32_t in_flight;               // slots in use, from head on
    uint64_t memory;                  // the memory of the slots that are not waiting
    uint32_t open_sources;            // entries in flight whose source is still open
    uint32_t source_limit;            // open_sources at most; set once by start_queue()
    bool is_paused;                   // workers take no entry (an entry is packed alone)
    bool is_stopping;                 // workers end
};

namespace {

work_slot& slot_at(work_queue* queue, uint32_t i) {
    return queue->slots[(queue->head + i) % slot_count];
}

// The first queued slot in table order, or nullptr. Called with the lock held.
work_slot* first_queued(work_queue* queue) {
    for (uint32_t i = 0; i < queue->in_flight; ++i) {
        work_slot& slot = slot_at(queue, i);
        if (slot.state == slot_queued) {
            return &slot;
        }
    }
    return nullptr;
}

void work(work_queue* queue) {
    deflater d = new_deflater();
    std::unique_lock<std::mutex> held(queue->lock);
    for (;;) {
        work_slot* slot = nullptr;
        queue->changed.wait(held, [&] {
            slot = queue->is_paused ? nullptr : first_queued(queue);
            return queue->is_stopping || slot != nullptr;
        });
        if (queue->is_stopping) {
            break;
        }
        slot->state = slot_packing;
        held.unlock();
        pack_entry(&slot->entry, &d); // the slot is this worker's until it is marked packed
        held.lock();
        slot->state = slot_packed;
        if (slot->entry.source_fd == -1) {
            --queue->open_sources;
        }
        // Only the main thread waits for a packed entry: for the oldest, or for every worker to
        // stop while it packs one alone. Waking it for any other entry would only cost a switch.
        if (slot == &slot_at(queue, 0) || queue->is_paused) {
            queue->changed.notify_all();
        }
    }
    held.unlock();
    end_deflater(&d);
}

// Lets the waiting entry go to the workers once it fits the budget, or once it is alone.
// Called with the lock held.
void admit_waiting(work_queue* queue) {
    if (queue->in_flight == 0) {
        return;
    }
    work_slot& last = slot_at(queue, queue->in_flight - 1);
    if (last.state == slot_waiting &&
        (queue->memory + last.memory <= memory_budget || queue->in_flight == 1)) {
        last.state = slot_queued;
        queue->memory += last.memory;
        queue->changed.notify_all();
    }
}

// Packs the oldest entry again with nothing else holding memory: waits until no worker packs,
// makes every later packed entry give its buffers back and queues it again, then packs the
// oldest on this thread. Called with the lock held; returns with it held and the workers
// resumed.
void pack_alone(work_queue* queue, std::unique_lock<std::mutex>& held) {
    queue->is_paused = true;
    queue->changed.wait(held, [&] {
        for (uint32_t i = 1; i < queue->in_flight; ++i) {
            if (slot_at(queue, i).state == slot_packing) {
                return false;
            }
        }
        return true;
    });
    for (uint32_t i = 1; i < queue->in_flight; ++i) {
        work_slot& slot = slot_at(queue, i);
        if (slot.state == slot_packed) {
            if (slot.entry.source_fd == -1) {
                // Read and closed already: found again, as the walk found it (a file that went
                // meanwhile then fails as unreadable).
                const int fd = open_row(slot.entry.row);
                slot.entry.source_fd = fd < 0 ? -1 : fd; // refused memory fails as unreadable
                queue->open_sources += slot.entry.source_fd == -1 ? 0 : 1;
            }
            reset_entry(&slot.entry);
            slot.state = slot_queued;
        }
    }
    held.unlock();
    file_entry& entry = slot_at(queue, 0).entry;
    reset_entry(&entry);
    ++entry.attempt;
    deflater d = new_deflater();
    pack_entry(&entry, &d);
    end_deflater(&d);
    held.lock();
    if (entry.source_fd == -1) {
        --queue->open_sources;
    }
    queue->is_paused = false;
    queue->changed.notify_all();
}

} // namespace

work_queue* start_queue(int worker_count) {
    auto* queue = new (std::nothrow) work_queue();
    if (queue == nullptr) {
        return nullptr;
    }
    const int quarter = count_handle_limit() / 4;
    queue->source_limit = quarter < 1 ? 1 : std::min<uint32_t>(quarter, max_open_sources);
    for (int i = 0; i < worker_count; ++i) {
        // std::thread reports a refused thread only by throwing; the run then goes on with the
        // workers it has.
        try {
            queue->workers.emplace_back(work, queue);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (queue->workers.empty()) {
        delete queue;
        return nullptr;
    }
    return queue;
}

bool has_room(work_queue* queue) {
    const std::lock_guard<std::mutex> held(queue->lock);
    return queue->in_flight < slot_count && queue->open_sources < queue->source_limit &&
           (queue->in_flight == 0 || slot_at(queue, queue->in_flight - 1).state != slot_waiting);
}

void offer(work_queue* queue, file_entry entry) {
    const int64_t size = seek_fd(entry.source_fd, 0, seek_from_end);
    const std::lock_guard<std::mutex> held(queue->lock);
    work_slot& slot = slot_at(queue, queue->in_flight);
    slot.entry = entry;
    slot.memory = entry_memory(size);
    slot.state = slot_waiting;
    ++queue->in_flight;
    ++queue->open_sources;
    admit_waiting(queue);
}

const file_entry* next_packed(work_queue* queue) {
    std::unique_lock<std::mutex> held(queue->lock);
    queue->changed.wait(
        held, [&] { return queue->in_flight == 0 || slot_at(queue, 0).state == slot_packed; });
    if (queue->in_flight == 0) {
        return nullptr;
    }
    const file_entry& entry = slot_at(queue, 0).entry;
    if (entry.outcome == entry_no_memory && entry.attempt == 0) {
        pack_alone(queue, held);
    }
    return &slot_at(queue, 0).entry;
}

void retire(work_queue* queue) {
    const std::lock_guard<std::mutex> held(queue->lock);
    work_slot& slot = slot_at(queue, 0);
    if (slot.entry.source_fd != -1) {
        --queue->open_sources;
    }
    release_entry(&slot.entry);
    queue->memory -= slot.memory;
    slot.state = slot_free;
    queue->head = (queue->head + 1) % slot_count;
    --queue->in_flight;
    admit_waiting(queue);
}

void stop_queue(work_queue* queue) {
    {
        const std::lock_guard<std::mutex> held(queue->lock);
        queue->is_stopping = true;
        queue->changed.notify_all();
    }
    for (std::thread& worker : queue->workers) {
        worker.join();
    }
    while (queue->in_flight > 0) {
        release_entry(&slot_at(queue, 0).entry);
        queue->head = (queue->head + 1) % slot_count;
        --queue->in_flight;
    }
    delete queue;
}
