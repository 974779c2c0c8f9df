#include "processing/reading.h"

#include <string.h>

#include "platform/system/errors.h"
#include "processing/cutting.h"
#include "processing/texts.h"

// Copies `length` bytes into a new content block with a NUL after them;
// false when no memory could be had.
bool CopyIntoBlock(const BlockAllocator *memory, const char *data, size_t length,
                   ContentBlock *content) {
    char *block = length < SIZE_MAX ? static_cast<char *>(memory->allocate(length + 1)) : nullptr;
    if (!block)
        return false;
    memcpy(block, data, length);
    block[length] = '\0';
    *content = {block, length + 1, memory};
    return true;
}


namespace {

// With several jobs, files from this size on are mapped, smaller ones read
// (and held while they wait for the disk: this bounds that memory).
const uint64_t kMapFrom = 256 << 10;

} // namespace

Read ReadContent(FileTurn &turn, ContentBlock *content, Outcome *outcome,
                 Replacement &replacement) {
    const FileOps *files = turn.services.files;
    const BlockAllocator *memory = turn.services.memory;
    const char *path = turn.at.c_str();
    // A run that changes nothing creates nothing either: a missing file is
    // taken for the empty file the run would make of it.
    if (turn.request.dryRun && !files->nameTaken(path))
        return Read::NoRegion;
    ClearSystemError(); // what the looks before it left is no reason of the open's
    // A file found under a folder is opened only as the regular file found
    // there: a link, FIFO or device put in its place is never opened.
    FileHandle file = turn.found ? files->openFound(path, &turn.foundAs, 1)
                                 : files->openForRead(path);
    if (!file) {
        turn.Error(kOpenFailed);
        return Read::Failed;
    }
    uint64_t size = 0;
    if (!files->size(file, &size) || size > UINT32_MAX || !files->stamp(file, &turn.stamp)) {
        files->close(file);
        turn.Error(kBadSize);
        return Read::Failed;
    }
    // Whatever the backend's open could tell, never another file than the
    // one found.
    if (turn.found && (turn.stamp.device != turn.foundAs.device ||
                       turn.stamp.inode != turn.foundAs.inode)) {
        files->close(file);
        turn.Error(kOpenFailed);
        return Read::Failed;
    }
    MappedView mapped = {files, nullptr, size};
    // Several jobs share one address space, which a mapping and its removal
    // hold for all of them: a small file costs them less read.
    bool map = turn.request.jobs <= 1 || size >= kMapFrom;
    if (map && files->mapForRead(file, size, &mapped.view)) {
        // A fault while looking (-1) sends the file down the ordinary way,
        // whose read then reports what went wrong.
        LaterRules all = {turn.request.rules, 0};
        int found = LookAtView(mapped.view, size, FirstRuleWithRegion, &all);
        if (found >= 0) {
            if (!files->close(file)) {
                turn.Error(kCloseFailed);
                return Read::Failed;
            }
            return found > 0 ? StreamFile(turn, mapped, found - 1, outcome, replacement) : Read::NoRegion;
        }
        mapped.Release();
    }
    char *block = size < SIZE_MAX
                      ? static_cast<char *>(memory->allocate(static_cast<size_t>(size) + 1))
                      : nullptr;
    if (!block) {
        turn.Error(kNoMemory);
        files->close(file);
        return Read::Failed;
    }
    uint32_t got = 0;
    int readOk = files->read(file, block, static_cast<uint32_t>(size), &got) && got == size;
    int closeOk = files->close(file);
    if (!readOk || !closeOk) {
        turn.Error(readOk ? kCloseFailed : kReadFailed);
        memory->release(block);
        return Read::Failed;
    }
    block[size] = '\0';
    *content = {block, static_cast<size_t>(size) + 1, memory};
    return Read::Content;
}

