/* Preloaded into a program under test (LD_PRELOAD, glibc hosts), this library makes the C
 * heap refuse every request from a chosen one on, as a heap that has run out does, so that a
 * test can provoke a refused allocation at each point of a run in turn.
 *
 *   PATCHMAKER_REFUSE_FROM=N      requests N, N+1, ... (counted from 0) fail with ENOMEM
 *   PATCHMAKER_COUNT_REQUESTS=F   at exit, the number of requests made is written to file F
 *
 * operator new and the standard containers reach the heap through malloc, so they are
 * covered too. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_long requests;
static atomic_long refuse_from = -2; /* -2: not read yet; -1: refuse nothing */

static int refuses(void) {
    long from = atomic_load(&refuse_from);
    if (from == -2) {
        const char* setting = getenv("PATCHMAKER_REFUSE_FROM");
        from = setting != NULL ? atol(setting) : -1;
        atomic_store(&refuse_from, from);
    }
    const long number = atomic_fetch_add(&requests, 1);
    if (from >= 0 && number >= from) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

__attribute__((destructor)) static void write_count(void) {
    const char* file = getenv("PATCHMAKER_COUNT_REQUESTS");
    if (file == NULL) {
        return;
    }
    const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char text[32];
        const int length = snprintf(text, sizeof text, "%ld\n", (long)atomic_load(&requests));
        (void)!write(fd, text, (size_t)length);
        (void)close(fd);
    }
}

void* malloc(size_t size) {
    return refuses() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return refuses() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    return refuses() ? NULL : __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    return refuses() ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return refuses() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (refuses()) {
        return ENOMEM;
    }
    *block = __libc_memalign(alignment, size);
    return *block != NULL ? 0 : ENOMEM;
}
