// Heap blocks for file contents and the result log. Code that owns such a
// block is handed the allocator to use; the programs hand down
// `g_blockAllocator`, which tests replace to make a chosen allocation fail,
// as they replace the file table (files.h).
#pragma once
#include <stddef.h>

struct BlockAllocator {
    void *(*allocate)(size_t size);            // null on failure
    void *(*resize)(void *block, size_t size); // null on failure, block kept
    void (*release)(void *block);
};

extern const BlockAllocator g_standardAllocator; // malloc, realloc, free
extern const BlockAllocator *g_blockAllocator;   // what the programs use
