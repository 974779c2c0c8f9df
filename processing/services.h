// What writing files back needs from its caller, and what it comes to.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/system/files.h"
#include "platform/system/memory.h"

// The services a write-back calls; tests hand in failing ones.
struct WriteServices {
    const FileOps *files = g_fileOps;
    const BlockAllocator *memory = g_blockAllocator;
    // Set (by a signal handler, say) to stop: a write not yet committed is
    // abandoned, never left half done.
    const std::atomic<int> *cancel = nullptr;
    // Where the folder flushes of the files written at about the same time
    // are shared; none: each file flushes its own.
    class GroupCommit *group = nullptr;

    bool Cancelled() const { return cancel && cancel->load(); }
};

enum class WriteResult {
    Done,
    CloseFailed,  // the new content is in place, but a close or a flush of
                  // its folder failed
    Failed,       // the file keeps its old content
    Changed,      // another program changed the file: not written
    BackupFailed, // no backup could be made: not written
    Cancelled,    // asked to stop: not written
};

// Whether the file has its new content.
inline bool Written(WriteResult result) {
    return result == WriteResult::Done || result == WriteResult::CloseFailed;
}

// Bytes moved by one call of the file operations, and so how often a
// long write looks for a request to stop.
inline constexpr uint32_t kChunk = 1u << 24;

// Writes `length` bytes at `offset`, a chunk at a time, stopping when the
// services are asked to (`*cancelled` set, when given). 1 when everything
// was written.
int WriteAll(const WriteServices &services, FileHandle file, uint64_t offset, const char *data,
             size_t length, bool *cancelled = nullptr);

// Copies everything `from` still holds (from its position) into `to` from
// `offset` on; `*copied` receives the number of bytes.
class Checksum;
int CopyRest(const WriteServices &services, FileHandle from, FileHandle to, uint64_t offset,
             uint64_t *copied, Checksum *sum = nullptr);

// FNV-1a, 64 bits: enough to tell a whole journal from a torn one.
class Checksum {
public:
    void Add(const char *data, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            value_ ^= static_cast<unsigned char>(data[i]);
            value_ *= 1099511628211ull;
        }
    }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 14695981039346656037ull;
};
