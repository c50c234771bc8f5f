#pragma once
// The process's one interrupt state, shared inside the host layer only: what a signal (POSIX)
// or a console event (Windows) must remove before the process ends. outputs_posix.cpp and
// outputs_win32.cpp own it and its handler; folder_handles_*.cpp guard their temp file
// through it. No file outside src/platform includes this header.

#include <atomic>
#include <cstdint>

#include "folder_handles.h"
#include "outputs.h"
#if defined(_WIN32)
#include "host_win32.h" // <windows.h>, for the lock
#endif

// The main thread alone sets and clears the slots (workers block every signal and never touch
// them); the handler only reads them. Lock-free atomics, so that the handler never sees half a
// pointer and the compiler keeps each store where the code puts it. A temp file is removed
// only while its is_named says that its name is complete.
//
// On Windows the console handler runs on a thread of its own while the main flow goes on, so
// the two share `lock`: descriptor calls hold it shared, guard changes and the closing of
// outputs hold it exclusively, and the handler takes it and never gives it back. Once the
// handler has closed a guarded descriptor the main flow cannot touch that number again, and a
// descriptor the main flow closed is never closed a second time by the handler.
struct interrupt_state {
    std::atomic<output_file*> outputs[2]; // the guarded outputs; nullptr = a free slot
    std::atomic<temp_file*> temp;         // patchinfo's guarded temp file; nullptr = none
    bool is_handled; // the handler is installed; the main thread's alone, the handler does not
                     // read it
#if defined(_WIN32)
    SRWLOCK lock; // see above
#endif
};
static_assert(std::atomic<output_file*>::is_always_lock_free &&
                  std::atomic<temp_file*>::is_always_lock_free,
              "an interrupt handler may only read lock-free atomics");

extern interrupt_state interrupt;

// What print() holds of the transcript (hold_transcript()): bytes[written, size) wait to be
// written. The main thread alone appends and writes; the interrupt handler, which runs on it
// (POSIX), writes what waits before the process ends. Each byte is counted in `size` only
// once it is in place, and in `written` only once it is out, with signals blocked between the
// write and the count, so that the handler writes every byte once.
constexpr uint32_t held_capacity = uint32_t{64} << 10;
struct held_transcript {
    char bytes[held_capacity];
    std::atomic<uint32_t> size;    // bytes appended since the buffer was last emptied
    std::atomic<uint32_t> written; // of those, bytes already written out
    bool may_hold;                 // hold_transcript() was called on a host that holds
    bool is_terminal;              // standard output is a terminal: a gathered line goes out
                                   // whole when it ends
    bool is_regular;               // standard output is a regular file or a device that is
                                   // no terminal (/dev/null): a write never waits
    bool is_gathering;             // between gather_line() and end_line()
};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "an interrupt handler may only read lock-free atomics");

extern held_transcript transcript;

// Writes out bytes[written, size) and empties the buffer, each byte once even if a signal
// comes meanwhile. Main thread only.
void write_held();

// Sets the host's facts in `transcript` and may_hold where the host holds (hold_transcript()).
void start_holding();

// Installs the one handler that patchmaker's outputs and patchinfo's temp files share, once.
void install_interrupt_handler();
