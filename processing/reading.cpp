#include "processing/reading.h"

#include <string.h>

#include "platform/system/errors.h"
#include "processing/cutting.h"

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

// What every rule finds in a view, in one look.
struct ViewHits {
    const RuleSet *rules;
    RuleHits hits;
};

int FindInView(const char *text, size_t length, void *context) {
    ViewHits *look = static_cast<ViewHits *>(context);
    look->hits = look->rules->Find(text, length);
    return 1;
}

// Whether `path` names a folder, the reason of the failure before kept.
bool IsFolder(const FileOps *files, const char *path) {
    KeepSystemError keep;
    unsigned attributes = 0;
    return files->attributes(path, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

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
        turn.Error(IsFolder(files, path) ? RunError::IsFolder : RunError::OpenFailed);
        return Read::Failed;
    }
    // The stamp holds the size: one look at the open file for both.
    if (!files->stamp(file, &turn.stamp) || turn.stamp.size > UINT32_MAX) {
        files->close(file);
        turn.Error(RunError::BadSize);
        return Read::Failed;
    }
    uint64_t size = turn.stamp.size;
    // Whatever the backend's open could tell, never another file than the
    // one found.
    if (turn.found && (turn.stamp.device != turn.foundAs.device ||
                       turn.stamp.inode != turn.foundAs.inode)) {
        files->close(file);
        turn.Error(RunError::OpenFailed);
        return Read::Failed;
    }
    MappedView mapped = {files, nullptr, size};
    // Several jobs share one address space, which a mapping and its removal
    // hold for all of them: a small file costs them less read.
    bool map = turn.request.jobs <= 1 || size >= kMapFrom;
    if (map && files->mapForRead(file, size, &mapped.view)) {
        // A fault while looking (-1) sends the file down the ordinary way,
        // whose read then reports what went wrong.
        ViewHits look = {turn.rules, {}};
        if (LookAtView(mapped.view, size, FindInView, &look) >= 0) {
            if (!files->close(file)) {
                turn.Error(RunError::CloseFailed);
                return Read::Failed;
            }
            return look.hits.regions ? StreamFile(turn, mapped, look.hits, outcome, replacement)
                                     : Read::NoRegion;
        }
        mapped.Release();
    }
    char *block = size < SIZE_MAX
                      ? static_cast<char *>(memory->allocate(static_cast<size_t>(size) + 1))
                      : nullptr;
    if (!block) {
        turn.Error(RunError::NoMemory);
        files->close(file);
        return Read::Failed;
    }
    uint32_t got = 0;
    int readOk = files->read(file, block, static_cast<uint32_t>(size), &got) && got == size;
    int closeOk = files->close(file);
    if (!readOk || !closeOk) {
        turn.Error(readOk ? RunError::CloseFailed : RunError::ReadFailed);
        memory->release(block);
        return Read::Failed;
    }
    block[size] = '\0';
    *content = {block, static_cast<size_t>(size) + 1, memory};
    return Read::Content;
}

