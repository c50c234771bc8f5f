/*
 * Replaces the global operator new and both operator delete forms, built on malloc and free, so
 * that a test can make one chosen allocation fail.
 */
#include "refusing_heap.h"

#include <cstdlib>
#include <new>

long allocations_before_refusal = 0;

void* operator new(std::size_t size) {
    // With 3, the first two calls leave 2 and 1 and succeed, the third brings it to 0 and throws,
    // and later calls pass because 0 is not above 0.
    if (allocations_before_refusal > 0 && --allocations_before_refusal == 0) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would be taken for a refused request.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
