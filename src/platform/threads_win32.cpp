// What the work queue needs of Windows: worker threads, which start with a stack reservation
// of a chosen size (console events are handled on a thread the system starts, so there is no
// signal mask to set); memory mapped for large buffers; and the check of standard error.
#include "worker_threads.h"

#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall run_thread(void* argument) {
    auto* thread = static_cast<worker_thread*>(argument);
    thread->run(thread->argument);
    return 0;
}

} // namespace

int start_thread(worker_thread* thread, uint32_t stack_size) {
    // _beginthreadex rather than CreateThread: the C runtime's per-thread state is set up for a
    // thread that reads files through it. STACK_SIZE_PARAM_IS_A_RESERVATION makes the size the
    // whole reservation, not only what is committed at first.
    const uintptr_t handle = _beginthreadex(nullptr, stack_size, run_thread, thread,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        return -1;
    }
    thread->handle = handle;
    return 0;
}

void join_thread(worker_thread* thread) {
    const auto handle = reinterpret_cast<HANDLE>(thread->handle);
    (void)WaitForSingleObject(handle, INFINITE); // a started thread: only a bug could fail it
    (void)CloseHandle(handle);
}

void* map_memory(uint64_t size) {
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT,
                        PAGE_READWRITE);
}

void unmap_memory(void* block, uint64_t /*size*/) {
    (void)VirtualFree(block, 0, MEM_RELEASE); // a mapping of VirtualAlloc: only a bug could fail
}

void* grow_memory(void* block, uint64_t size, uint64_t new_size) {
    // A committed range cannot be grown where it stands: a new one takes its place.
    unmap_memory(block, size);
    return map_memory(new_size);
}
