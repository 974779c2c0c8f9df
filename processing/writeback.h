// Writing a file back whole or not at all, in one protocol that the run
// drives alike from a content block and from a mapped view:
//
//   Begin   choose the route (a new file that takes the old one's place,
//           or the file itself with a journal) and the backup name
//   Put     the pieces of the new content, as the engine gives them
//   Commit  the new content in the file's place, backed up first if asked
//   Abandon nothing changed, nothing left behind
//
// Whatever happens to the process or the machine, the file then holds its
// whole old content or its whole new content (a write in place: until the
// next run puts the old one back), and keeps its identity and attributes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

#include "platform/system/files.h"
#include "processing/errors.h"
#include "processing/services.h"
#include "processing/swap.h"

// Room for the name of a new file beside a listed one.
inline constexpr size_t kTempPathBuffer = 4096;

class Replacement {
public:
    Replacement(const WriteServices &services, bool backup) : services_(services), backup_(backup) {}
    ~Replacement() {
        if (held_)
            services_.files->close(held_);
        Abandon();
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // Begins replacing the content of `path`, provided it is still the
    // version `stamp` when the new content goes in. Done, or the reason
    // nothing can be written (`*error` the kind for Failed).
    WriteResult Begin(const std::string &path, const FileStamp &stamp, RunError *error);
    // Adds a piece of the new content; false when it could not be kept
    // (Commit then tells why).
    bool Put(const char *piece, size_t length);
    // Replaces all that was put with `data`.
    bool PutAnew(const char *data, size_t length);
    // The whole new content at once, which stays where it lies until
    // Commit (no copy of it is made where the file is written in place).
    bool Lend(const char *data, size_t length);
    // The bytes put so far.
    uint64_t Length() const { return length_; }
    // Whether a piece could not be kept: Commit then writes nothing and
    // says why.
    bool Broken() const { return broken_ || cancelled_; }
    // Puts the new content in the file's place; `*backupMade` receives the
    // backup's name when one was made. `*error` is the kind for Failed.
    WriteResult Commit(std::string *backupMade, RunError *error);
    // The same for a caller that need not wait: with a group, the file
    // waits for its group's flushes holding no thread, and `then` hears
    // the result once it is in (on the thread that carries the group's
    // members on); else at once. The replacement stays until then.
    using Then = std::function<void(WriteResult)>;
    void CommitThen(std::string *backupMade, RunError *error, Then then);
    // With a group: what the swap waits for once its content is on the
    // disk, given what to do then (a run's bound on the files written
    // ahead of what its caller was told).
    using Gate = std::function<void(std::function<void()>)>;
    void GateSwap(Gate gate) { gate_ = std::move(gate); }
    // Gives up: the file is as it was and no working file stays.
    void Abandon();

private:
    enum class Route { None, NewFile, InPlace };

    bool Flush();
    // The swap's steps: up to its group's flush of the new content, after
    // it, and after the flush of the file's name.
    void SwapBegin();
    void SwapTry();
    void AfterContent(bool flushed);
    void SwapNow();
    void AfterName(bool flushed);
    // What a swap's result leads to: another try, or the end.
    bool Retry(ReplaceResult result);
    WriteResult Fail(WriteResult result);
    void Finish(WriteResult result);
    WriteResult CommitInPlace(const char *data, size_t length, std::string *backupMade,
                              RunError *error);

    const WriteServices &services_;
    bool backup_;
    Route route_ = Route::None;
    std::string path_;
    FileStamp stamp_ = {};
    char backupPath_[PATH_BUFFER] = {};
    char tempPath_[kTempPathBuffer] = {};
    FileHandle temp_ = nullptr;
    // Pieces on their way: to the new file through a buffer, or all of them
    // in memory for a write in place.
    char *buffer_ = nullptr;
    const char *lent_ = nullptr;
    size_t used_ = 0, capacity_ = 0;
    uint64_t length_ = 0;
    bool broken_ = false, cancelled_ = false, noMemory_ = false;
    // A commit under way.
    std::string *backupMade_ = nullptr;
    RunError *error_ = nullptr;
    Then then_;
    FileHandle held_ = nullptr; // the new file's lock through the swap
    bool closed_ = false;       // the new file's close went well
    bool swapBackup_ = false;   // the swap makes the backup (not a copy)
    std::string copied_;        // a backup made by copy, to go again if nothing is written
    int tries_ = 0;
    SwapSteps steps_;
    Gate gate_;
};

// Puts `length` bytes at `data` in the place of the content of the file
// `path`, provided it is still the version `stamp` that was read, backed
// up first when `backup` asks. `*error` is what went wrong for
// WriteResult::Failed; `*backupMade`, when given, receives the backup's
// name.
WriteResult WriteBack(const WriteServices &services, bool backup, const char *path,
                      const FileStamp &stamp, const char *data, size_t length,
                      RunError *error, std::string *backupMade = nullptr);
