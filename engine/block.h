// Heap blocks for file contents and the result log. All of them go
// through `g_blockAllocator`, so tests can make a chosen allocation fail.
#pragma once
#include <stddef.h>

struct BlockAllocator {
    void *(*allocate)(size_t size);            // null on failure
    void *(*resize)(void *block, size_t size); // null on failure, block kept
    void (*release)(void *block);
};

extern const BlockAllocator g_standardAllocator; // malloc, realloc, free
extern const BlockAllocator *g_blockAllocator;

inline void *BlockAllocate(size_t size) { return g_blockAllocator->allocate(size); }
inline void *BlockResize(void *block, size_t size) { return g_blockAllocator->resize(block, size); }
inline void BlockRelease(void *block) { g_blockAllocator->release(block); }
