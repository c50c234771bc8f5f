#pragma once
// Worker threads with a stack of a measured size, and memory mapped outside the heap.

#include <cstddef>
#include <cstdint>

// A worker thread: what it runs, and the host's handle once started. The record must stay
// where it is from start_thread() until join_thread() returns.
struct worker_thread {
    void (*run)(void* argument); // the thread's whole work; set by the caller
    void* argument;              // handed to run; set by the caller
    uintptr_t handle;            // the host's id of the thread; set by start_thread()
    void* stack;                 // the stack's mapping, where the host lets us make it; set by
    size_t stack_bytes;          // start_thread(), given back by join_thread()
};

// Starts thread->run(thread->argument) on a new thread whose stack is `stack_size` bytes (at
// least the host's minimum). On POSIX the thread starts with every signal blocked, so that
// signals are handled on the main thread alone. Returns 0, or -1 when the host refused the
// thread (nothing was started).
[[nodiscard]] int start_thread(worker_thread* thread, uint32_t stack_size);

// Waits for a started thread to end and lets its resources go.
void join_thread(worker_thread* thread);

// Maps `size` bytes of fresh, zeroed memory straight from the system, outside the heap, so
// that unmap_memory() gives the address space back at once instead of leaving a hole in the
// heap that a later, larger block cannot use. Returns nullptr when refused.
[[nodiscard]] void* map_memory(uint64_t size);

// Gives back what map_memory() mapped; `size` as asked for.
void unmap_memory(void* block, uint64_t size);

// Gives back what map_memory() mapped as `block` (`size` bytes) and maps `new_size` bytes in
// its place, keeping the pages already touched where the host can (Linux moves them), so
// that only the new ones fault in; what they hold afterwards is not to be relied on. Returns
// the new block, or nullptr when refused: `block` is then given back all the same.
[[nodiscard]] void* grow_memory(void* block, uint64_t size, uint64_t new_size);
