// What the work queue needs of a POSIX host: worker threads, which start with a stack of a
// chosen size and with every signal blocked, so that a signal's handler only ever runs on the
// main thread; memory mapped for large buffers; and the check of standard error for progress.
#include "worker_threads.h"

#include <csignal>
#include <cstdint>
#include <cstring>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread's id must fit its handle");

namespace {

#if defined(MAP_STACK)
constexpr int stack_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
#else
constexpr int stack_flags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

extern "C" void* run_thread(void* argument) {
    auto* thread = static_cast<worker_thread*>(argument);
    thread->run(thread->argument);
    return nullptr;
}

// Starts the thread with the attributes made; returns pthread_create's status.
int create_with(worker_thread* thread, pthread_attr_t* attributes, uint32_t stack_size) {
    size_t size = stack_size;
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    if (least > 0 && size < static_cast<size_t>(least)) {
        size = static_cast<size_t>(least);
    }
    // The stack is mapped here, with a guard page below it, rather than by the C library,
    // which keeps the stacks of ended threads for later ones: a worker ended to make room for
    // a large buffer then gives its stack's address space back at join_thread().
    const long page_size = sysconf(_SC_PAGESIZE);
    const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
    size = (size + page - 1) / page * page;
    void* stack = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, stack_flags, -1, 0);
    if (stack == MAP_FAILED) {
        return -1;
    }
    if (mprotect(stack, page, PROT_NONE) != 0 ||
        pthread_attr_setstack(attributes, static_cast<uint8_t*>(stack) + page, size) != 0) {
        (void)munmap(stack, size + page); // just mapped
        return -1;
    }
    thread->stack = stack;
    thread->stack_bytes = size + page;
    // A new thread starts with its creator's signal mask: with every signal blocked, the kernel
    // delivers a process-directed signal to the main thread, whose handler then removes the
    // outputs while no worker runs a handler of its own. SIGKILL and SIGSTOP cannot be blocked
    // and are left out by the kernel.
    sigset_t all;
    sigset_t previous;
    (void)sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) {
        return -1;
    }
    pthread_t id{};
    const int status = pthread_create(&id, attributes, run_thread, thread);
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr); // restores what it saved
    if (status != 0) {
        (void)munmap(thread->stack, thread->stack_bytes); // no thread runs on it
        thread->stack = nullptr;
        return -1;
    }
    thread->handle = 0;
    std::memcpy(&thread->handle, &id, sizeof id);
    return 0;
}

} // namespace

int start_thread(worker_thread* thread, uint32_t stack_size) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return -1;
    }
    const int status = create_with(thread, &attributes, stack_size);
    (void)pthread_attr_destroy(&attributes); // cannot fail on an initialised record
    return status;
}

void join_thread(worker_thread* thread) {
    pthread_t id{};
    std::memcpy(&id, &thread->handle, sizeof id);
    (void)pthread_join(id, nullptr); // a started, unjoined thread: only a bug could fail it
    if (thread->stack != nullptr) {
        (void)munmap(thread->stack, thread->stack_bytes); // the thread has ended
        thread->stack = nullptr;
    }
}

void* map_memory(uint64_t size) {
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void unmap_memory(void* block, uint64_t size) {
    (void)munmap(block, size); // a mapping that map_memory() made: only a bug could fail it
}

void* grow_memory(void* block, uint64_t size, uint64_t new_size) {
#if defined(MREMAP_MAYMOVE)
    void* grown = mremap(block, size, new_size, MREMAP_MAYMOVE);
    if (grown != MAP_FAILED) {
        return grown;
    }
    unmap_memory(block, size); // refused: the caller holds it no longer
    return nullptr;
#else
    unmap_memory(block, size);
    return map_memory(new_size);
#endif
}
