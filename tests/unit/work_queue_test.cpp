// The work queue with a fake pack step and a fake heap: the entries come back in the order
// they were offered, each with its own buffers; the blocks the queue holds never pass the
// budget and are exactly what it counts; a refused block waits until nothing before it is in
// flight and is tried again with nothing else held. Bytes to copy keep their place in the
// order and need no block: they are copied from file to file when appended. With no worker the
// main thread packs, one entry at a time, through the same admission and refusal.

#include "work_queue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout.h"

namespace {

// A heap of `capacity` bytes that counts what it gave out, and a pack step that fills each
// entry's buffers with a pattern of its own, so that two entries sharing a block show.
struct fake {
    uint64_t capacity = UINT64_MAX; // take() refuses what would pass it
    uint64_t outstanding = 0;       // bytes taken and not given back
    std::map<void*, uint64_t> blocks;
    bool was_refused = false;              // the last take() was refused
    std::vector<uint64_t> held_at_retakes; // `outstanding` at each take() after a refusal
    std::mutex lock;                       // guards pack_count, taken by the workers
    int pack_count = 0;
    int take_count = 0; // take() calls, refused or not
};

uint8_t pattern_of(const file_entry* entry) {
    return static_cast<uint8_t>(std::strtoul(entry->row + 1, nullptr, 10) * 37 + 11);
}

void fake_pack(void* context, file_entry* entry, deflater* d) {
    auto* f = static_cast<fake*>(context);
    EXPECT_TRUE(d->is_ready) << "a worker's zlib state is made before its first entry";
    const uint8_t mark = pattern_of(entry);
    if (entry->kind == entry_to_pack) {
        std::fill(entry->raw, entry->raw + entry->unpacked_size, mark);
        std::fill(entry->packed, entry->packed + packed_capacity(entry->unpacked_size), mark);
        entry->packed_size = entry->unpacked_size;
        entry->read_size = entry->unpacked_size;
    } else {
        EXPECT_EQ(entry->packed, nullptr) << "bytes to copy were given a buffer";
        entry->read_size = entry->unpacked_size;
    }
    entry->outcome = entry_packed;
    const std::lock_guard<std::mutex> held(f->lock);
    ++f->pack_count;
}

void* fake_take(void* context, uint64_t size) {
    auto* f = static_cast<fake*>(context);
    ++f->take_count;
    if (f->was_refused) {
        f->held_at_retakes.push_back(f->outstanding);
    }
    f->was_refused = f->outstanding + size > f->capacity;
    if (f->was_refused) {
        return nullptr;
    }
    void* block = std::malloc(size);
    f->blocks[block] = size;
    f->outstanding += size;
    return block;
}

void fake_give(void* context, void* block, uint64_t size) {
    auto* f = static_cast<fake*>(context);
    const auto found = f->blocks.find(block);
    ASSERT_NE(found, f->blocks.end()) << "a block the heap never gave";
    EXPECT_EQ(found->second, size) << "given back with another size than taken";
    f->outstanding -= found->second;
    f->blocks.erase(found);
    std::free(block);
}

// A queue on the test's stack with the fake step, stopped on every way out of the test: a
// failed ASSERT must not leave workers waiting on a record that is gone.
struct fake_queue {
    fake_queue(fake& f, int workers, uint64_t budget, bool uses_ring = false);
    ~fake_queue() {
        stop();
    }
    // Stops the queue now, so that the fake heap can be checked afterwards.
    void stop() {
        if (!is_stopped) {
            stop_queue(&record);
            is_stopped = true;
        }
    }
    work_queue record;
    bool is_stopped = false;
};

// As a host that cannot grow a mapping where it stands.
void* fake_grow(void* context, void* block, uint64_t size, uint64_t new_size) {
    fake_give(context, block, size);
    return fake_take(context, new_size);
}

fake_queue::fake_queue(fake& f, int workers, uint64_t budget, bool uses_ring) {
    start_queue(&record, workers, budget,
                {fake_pack, fake_take, fake_give, fake_grow, &f, uses_ring});
}

// The entries in flight that hold a block.
uint32_t blocks_in_flight(work_queue* queue) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < queue->in_flight; ++i) {
        count += queue->slots[(queue->head + i) % slot_count].block != nullptr ? 1 : 0;
    }
    return count;
}

// Whether the blocks of the entries in flight are apart from one another, each as large as its
// entry needs, and within the ring when carved from it.
bool blocks_are_apart(work_queue* queue) {
    std::vector<std::pair<const uint8_t*, const uint8_t*>> blocks;
    for (uint32_t i = 0; i < queue->in_flight; ++i) {
        const work_slot& slot = queue->slots[(queue->head + i) % slot_count];
        const auto* start = static_cast<const uint8_t*>(slot.block);
        if (start == nullptr) {
            continue;
        }
        // unpacked_size and kind stay as offered while a worker packs the entry.
        const uint64_t need =
            uint64_t{slot.entry.unpacked_size} + packed_capacity(slot.entry.unpacked_size);
        if (slot.block_size < need ||
            (slot.is_in_ring &&
             (start < queue->ring || start + slot.block_size > queue->ring + queue->budget))) {
            return false;
        }
        blocks.emplace_back(start, start + slot.block_size);
    }
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].first < blocks[i - 1].second) {
            return false;
        }
    }
    return true;
}

// A file of `size` bytes to pack, as measure_entry() leaves it; rows are "#<index>".
file_entry file_to_pack(const std::string& row, uint32_t size) {
    file_entry entry = new_entry(row.c_str(), -1);
    entry.outcome = entry_pending;
    entry.unpacked_size = size;
    return entry;
}

file_entry bytes_to_copy(const std::string& row, uint32_t packed_size) {
    return copied_entry(row.c_str(), -1, 1000, packed_size * 3, packed_size, true);
}

struct appended {
    std::string row;
    entry_outcome outcome;
};

// Drives the queue as the run does: offers while it has room, then appends the oldest. After
// every step, the queue's count is the fake heap's, and what is held is within the budget, or
// the oldest entry's alone; with no worker, one entry at most is in flight.
std::vector<appended> drive(fake& f, const std::vector<file_entry>& entries, uint64_t budget,
                            int workers, bool uses_ring = false) {
    fake_queue q(f, workers, budget, uses_ring);
    work_queue* queue = &q.record;
    std::vector<appended> out;
    std::vector<const file_entry*> in_flight; // the offered entries, oldest first
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(memory_held(queue), f.outstanding) << "the queue's count is not the heap's";
        const uint64_t alone = in_flight.empty() ? 0 : entry_memory(in_flight.front());
        EXPECT_LE(f.outstanding, std::max(budget, alone)) << "past the budget";
        EXPECT_TRUE(blocks_are_apart(queue)) << "two entries in flight share bytes";
        if (workers == 0) {
            EXPECT_LE(in_flight.size(), 1u) << "the main thread alone looked ahead";
        }
    };
    size_t next = 0;
    for (;;) {
        while (next < entries.size() && has_room(queue)) {
            in_flight.push_back(&entries[next]);
            offer(queue, entries[next++]);
            check("offer");
        }
        const file_entry* first = oldest(queue);
        if (first == nullptr) {
            if (next == entries.size()) {
                break;
            }
            continue;
        }
        EXPECT_EQ(std::string(first->row), in_flight.front()->row);
        const file_entry* done = wait_packed(queue);
        out.push_back({done->row, done->outcome});
        if (done->outcome == entry_packed && done->kind == entry_to_pack) {
            // Its own pattern in every byte of its buffers: no other entry wrote there.
            const uint8_t mark = pattern_of(done);
            EXPECT_EQ(std::count(done->raw, done->raw + done->unpacked_size, mark),
                      done->unpacked_size)
                << done->row;
        }
        retire(queue);
        in_flight.erase(in_flight.begin());
        check("retire");
    }
    q.stop();
    EXPECT_EQ(f.outstanding, 0u) << "blocks not given back";
    return out;
}

std::vector<std::string> rows_of(int count) {
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back("#" + std::to_string(i));
    }
    return rows;
}

TEST(WorkQueue, AppendsInOrderWithinTheBudget) {
    // Files to pack and bytes to copy, small and large, one larger than the budget alone.
    const uint64_t budget = uint64_t{2} << 20;
    const std::vector<std::string> rows = rows_of(400);
    struct row {
        const char* name;
        int workers;
        uint32_t large_size; // the size of every 50th entry
    };
    const row cases[] = {
        {"the main thread alone", 0, 300000},
        {"one worker", 1, 300000},
        {"four workers", 4, 300000},
        {"an entry above the budget", 3, 1500000},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<file_entry> entries;
        for (size_t i = 0; i < rows.size(); ++i) {
            // The last is large too: once it is retired, no entry waits to take its block, and
            // a block larger than the budget must not stay in the pool.
            const bool is_large = i % 50 == 7 || i + 1 == rows.size();
            const auto size = static_cast<uint32_t>(is_large ? c.large_size : 1000 + i * 311);
            entries.push_back(i % 3 == 1 ? bytes_to_copy(rows[i], size)
                                         : file_to_pack(rows[i], size));
        }
        fake f;
        const std::vector<appended> out = drive(f, entries, budget, c.workers);
        ASSERT_EQ(out.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(out[i].row, rows[i]);
            EXPECT_EQ(out[i].outcome, entry_packed) << rows[i];
        }
        // Bytes to copy need no step: only the files to pack went to a worker.
        EXPECT_EQ(f.pack_count, static_cast<int>(rows.size() - rows.size() / 3));
    }
}

TEST(WorkQueue, CarvesEveryBlockFromOneRingInOrder) {
    // Entries of many sizes go round a ring of 1 MiB many times, with bytes to copy between
    // them and two entries larger than the whole ring. Each block is carved from the ring, apart
    // from every other in flight (drive() checks after each step), so that the heap is asked for
    // the ring, for the large entry alone after the ring was given back, and for the ring again:
    // three times for each large entry, not once for each entry.
    const uint64_t budget = uint64_t{1} << 20;
    const std::vector<std::string> rows = rows_of(600);
    for (int workers : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        std::vector<file_entry> entries;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto size = static_cast<uint32_t>(i == 200 || i == 402 ? 700000
                                                    : i % 7 == 3         ? 90000 + i * 97
                                                                 : 100 + (i * 7919) % 30000);
            entries.push_back(i % 5 == 1 ? bytes_to_copy(rows[i], size)
                                         : file_to_pack(rows[i], size));
        }
        ASSERT_GT(entry_memory(&entries[200]), budget);
        ASSERT_GT(entry_memory(&entries[402]), budget);
        fake f;
        const std::vector<appended> out = drive(f, entries, budget, workers, true);
        ASSERT_EQ(out.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(out[i].row, rows[i]);
            EXPECT_EQ(out[i].outcome, entry_packed) << rows[i];
        }
        EXPECT_EQ(f.take_count, 1 + 2 * 2);
    }
}

TEST(WorkQueue, CopiesNeedNoBlock) {
    // A heap that refuses everything: bytes to copy still go through, in order.
    const std::vector<std::string> rows = rows_of(50);
    std::vector<file_entry> entries;
    for (const std::string& r : rows) {
        entries.push_back(bytes_to_copy(r, 300000));
    }
    fake f;
    f.capacity = 0;
    const std::vector<appended> out = drive(f, entries, uint64_t{1} << 20, 2);
    ASSERT_EQ(out.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(out[i].row, rows[i]);
        EXPECT_EQ(out[i].outcome, entry_packed);
    }
    EXPECT_TRUE(f.blocks.empty());
}

TEST(WorkQueue, AdmitsWhatFitsBesideTheEntriesInFlight) {
    // The budget holds four blocks of these entries (256 KiB, a size the queue's blocks come
    // in) and no more: a queue that admits beyond the budget, or that keeps counting retired
    // blocks and so stops admitting, shows here. Carved from a ring of that budget, four fit
    // too, and go on fitting as the ring's room comes back in order: a ring that lost track of
    // its oldest block or of where its room wraps round holds fewer.
    const uint32_t size = 256 << 10;
    const std::vector<std::string> rows = rows_of(40);
    std::vector<file_entry> entries;
    for (const std::string& r : rows) {
        entries.push_back(file_to_pack(r, 100000)); // with its packed buffer, one such block
    }
    ASSERT_GT(entry_memory(&entries.front()), size / 2);
    ASSERT_LE(entry_memory(&entries.front()), size);
    const uint64_t budget = 4 * size + 1000;
    ASSERT_LT(budget, 5 * entry_memory(&entries.front()));
    for (bool uses_ring : {false, true}) {
        SCOPED_TRACE(uses_ring ? "ring" : "blocks");
        fake f;
        fake_queue q(f, 2, budget, uses_ring);
        work_queue* queue = &q.record;
        size_t next = 0;
        size_t appended_count = 0;
        while (appended_count < entries.size()) {
            while (next < entries.size() && has_room(queue)) {
                offer(queue, entries[next++]);
            }
            // Four blocks held while more than four entries are left, and the fifth waits.
            if (entries.size() - appended_count > 4) {
                SCOPED_TRACE("after appending " + std::to_string(appended_count));
                EXPECT_EQ(blocks_in_flight(queue), 4u);
                EXPECT_EQ(f.outstanding, uses_ring ? budget : 4 * size);
                EXPECT_EQ(f.blocks.size(), uses_ring ? 1u : 4u);
                EXPECT_FALSE(has_room(queue));
            }
            EXPECT_EQ(memory_held(queue), f.outstanding);
            ASSERT_NE(oldest(queue), nullptr);
            const file_entry* done = wait_packed(queue);
            EXPECT_EQ(std::string(done->row), rows[appended_count]);
            retire(queue);
            ++appended_count;
        }
        q.stop();
        EXPECT_EQ(f.outstanding, 0u);
    }
}

TEST(WorkQueue, RefusedBlockIsTriedAgainAloneAndOnlyThenOutOfMemory) {
    // A heap of 1 MiB under a budget of 2 MiB. With workers, three entries of 256 KiB blocks
    // are in flight when the fourth (a 512 KiB block) is refused: it waits for them and gets
    // its block alone. The fifth needs more than the heap has even alone: "Out of memory", on
    // any thread count, and the sixth, behind it, is packed as usual. Bytes to copy between
    // them take no block and wait for no refusal.
    const std::vector<std::string> rows = rows_of(7);
    for (int workers : {0, 2}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const uint32_t needs[] = {250000, 250000, 250000, 500000, 1100000, 100000};
        std::vector<file_entry> entries;
        for (size_t i = 0; i < std::size(needs); ++i) {
            // A file to pack needs its size and its packed buffer: about 2.1 times its size.
            entries.push_back(file_to_pack(rows[i], needs[i] * 10 / 21 - 1000));
        }
        entries.insert(entries.begin() + 4, bytes_to_copy(rows[6], 2000000));
        std::vector<std::string> order(rows.begin(), rows.begin() + 6);
        order.insert(order.begin() + 4, rows[6]);
        fake f;
        f.capacity = 1u << 20;
        const std::vector<appended> out = drive(f, entries, uint64_t{2} << 20, workers);
        ASSERT_EQ(out.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(out[i].row, order[i]);
            EXPECT_EQ(out[i].outcome, i == 5 ? entry_no_memory : entry_packed) << order[i];
        }
        // Every take after a refusal came with nothing else held: no block in flight, none
        // kept in the pool.
        EXPECT_GE(f.held_at_retakes.size(), 2u);
        for (uint64_t held : f.held_at_retakes) {
            EXPECT_EQ(held, 0u);
        }
    }
}

TEST(WorkQueue, EntryRefusedAloneIsTriedAgainWithThePoolEmptied) {
    // A heap of 1 MiB. Three entries of 256 KiB blocks are packed together and retired, and
    // their blocks kept in the pool; then, with nothing in flight, an entry of a 512 KiB block
    // finds no pooled block of its size and the heap refuses it beside the pool's: it must
    // get its block once the pool is emptied, not be "Out of memory".
    const std::vector<std::string> rows = rows_of(4);
    fake f;
    f.capacity = 1u << 20;
    fake_queue q(f, 2, uint64_t{2} << 20);
    work_queue* queue = &q.record;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(has_room(queue));
        offer(queue, file_to_pack(rows[i], 100000));
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(wait_packed(queue)->outcome, entry_packed);
        retire(queue);
    }
    ASSERT_EQ(f.outstanding, 3u * (256 << 10)) << "the pool keeps the retired blocks";
    offer(queue, file_to_pack(rows[3], 200000));
    EXPECT_EQ(wait_packed(queue)->outcome, entry_packed);
    retire(queue);
    EXPECT_EQ(f.held_at_retakes, std::vector<uint64_t>{0}) << "tried again beside the pool";
    q.stop();
    EXPECT_EQ(f.outstanding, 0u);
}

} // namespace
