// Reading a file for its turn: mapped and looked at in place where that
// can be done, else read whole into a content block.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "engine/engine.h"
#include "platform/system/files.h"
#include "platform/system/memory.h"
#include "processing/turn.h"

// A mapped view of a file, given back when it goes or when asked.
struct MappedView {
    const FileOps *files;
    const void *view;
    uint64_t size;
    const char *text() const { return static_cast<const char *>(view); }
    void Release() {
        if (view)
            files->unmap(view, size);
        view = nullptr;
    }
    ~MappedView() { Release(); }
};

// Copies `length` bytes into a new content block with a NUL after them;
// false when no memory could be had.
bool CopyIntoBlock(const BlockAllocator *memory, const char *data, size_t length,
                   ContentBlock *content);

// Reads the whole file into a new content block of size + 1 bytes, the
// last one a NUL, and notes the version read. A file that can be mapped is
// looked at in place first: when no rule finds a region in it, it is not
// read at all and its content is not needed (Read::NoRegion); when one
// does, the file is cut from its view straight into its new content in
// `replacement` (Read::Cut, with the outcome; outcome->commit when the
// replacement is to be committed), and it is never read into fresh memory
// either. Read::Failed (after an error) when anything falls short.
Read ReadContent(FileTurn &turn, ContentBlock *content, Outcome *outcome,
                 Replacement &replacement);
