// Injected failures at the platform's seams: a chosen file operation or
// heap allocation fails, the way a full disk or exhausted memory would
// make it fail. Each object installs itself and restores the real
// functions when it goes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/system/files.h"


// One kind for each operation of the file table (files.h).
enum FileCall {
    CALL_OPEN_READ,
    CALL_OPEN_WRITE,
    CALL_SIZE,
    CALL_STAMP,
    CALL_STAMP_PATH,
    CALL_STAMP_NAME,
    CALL_READ,
    CALL_WRITE,
    CALL_SET_LENGTH,
    CALL_FLUSH,
    CALL_CLOSE,
    CALL_ATTRIBUTES,
    CALL_NAME_TAKEN,
    CALL_CREATE_NEW,
    CALL_OPEN_PRIVATE,
    CALL_OPEN_SINGLE,
    CALL_CREATE_TEMP,
    CALL_PREPARE_NEW, // the new file's identity, given just before the swap
    CALL_LINK_NAME,
    CALL_EXCHANGE,
    CALL_MOVE_NAME,
    CALL_MARK_NAME,
    CALL_COPY_BACKUP,
    CALL_REMOVE,
    CALL_FLUSH_FOLDER,
    CALL_MAP, // a failing map makes the caller read the file instead
    CALL_LOCK,
    CALL_MARK,
    CALL_READ_MARK,
    CALL_OWNED_SAFELY,
    CALL_BORN_AT,
    CALL_HOLD_FOLDER,
    CALL_RESERVE,
    CALL_FLUSH_TOGETHER,
    CALL_LIST_FOLDER, // fails before any name is given
    CALL_KINDS
};

struct FileFaultPlan {
    int failAt = 0;         // the call (from 1) that fails; 0 for none
    bool failAfter = false; // every later call of the kind fails too
    // For CALL_READ and CALL_WRITE: the failing call still moves this many
    // bytes before it reports; with `shortOnly` it reports success and
    // just moves fewer bytes.
    uint32_t partialBytes = 0;
    bool shortOnly = false;
    // For CALL_SIZE, and CALL_STAMP's size: report this size (succeeding)
    // instead of failing.
    uint64_t fakeSize = 0;
    bool useFakeSize = false;
    // For CALL_CREATE_TEMP, CALL_PREPARE_NEW, CALL_LINK_NAME,
    // CALL_EXCHANGE and CALL_COPY_BACKUP: the result (for CALL_CREATE_TEMP,
    // the reason) that the failing call reports.
    TempResult tempResult = TempResult::Failed;
    ReplaceResult replaceResult = ReplaceResult::Failed;
    NameResult nameResult = NameResult::Failed;
    BackupResult backupResult = BackupResult::Failed;
    // For CALL_MARK: the failing call says the platform keeps no marks at
    // all, as Windows does, rather than that this file system keeps none.
    bool unsupported = false;
};

class FileFaults {
public:
    FileFaults();
    ~FileFaults();
    FileFaults(const FileFaults &) = delete;
    FileFaults &operator=(const FileFaults &) = delete;

    FileFaultPlan &plan(FileCall call) { return plans_[call]; }
    // Fails call number `n` (from 1) of this kind.
    void failNth(FileCall call, int n) { plans_[call].failAt = n; }
    int calls(FileCall call) const { return counts_[call]; }
    // Views mapped and not yet given back.
    int openViews() const { return openViews_; }
    // Cuts the file to nothing right after it was mapped, as another
    // program might (see CutShortFromOutside).
    bool cutFileAfterMap = false;
    std::string lastOpenedForRead;
    // Called before every call with its kind and the path it names (empty
    // for a call on a handle), so that a test can act as another program
    // would at that moment.
    std::function<void(FileCall, const std::string &)> before;

    // Used by the wrappers.
    bool shouldFail(FileCall call);
    void viewOpened() { ++openViews_; }
    void viewClosed() { --openViews_; }

private:
    FileFaultPlan plans_[CALL_KINDS];
    int counts_[CALL_KINDS] = {};
    std::atomic<int> openViews_{0};
};

class AllocFaults {
public:
    AllocFaults();
    ~AllocFaults();
    AllocFaults(const AllocFaults &) = delete;
    AllocFaults &operator=(const AllocFaults &) = delete;

    int failAllocateAt = 0; // allocation number (from 1) that fails; 0 none
    int failResizeAt = 0;   // resize number (from 1) that fails; 0 none
    bool failAfter = false; // every later one of that kind fails too
    int allocations = 0;
    int resizes = 0;
};

// Cuts the file at `path` to nothing. POSIX lets the test do it itself;
// a Windows program cannot while the file is held without sharing, so
// under Wine a helper outside does it when asked (tests/wine/cut-short.sh
// runs the test program beside it). False when no one can.
bool CanCutShortFromOutside();
bool CutShortFromOutside(const std::string &path);
