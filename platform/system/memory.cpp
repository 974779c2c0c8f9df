#include "platform/system/memory.h"

#include <stdlib.h>

const BlockAllocator g_standardAllocator = {malloc, realloc, free};
const BlockAllocator *g_blockAllocator = &g_standardAllocator;
