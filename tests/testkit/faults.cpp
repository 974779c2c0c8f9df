#include "tests/testkit/faults.h"

#include <stdlib.h>

#include <filesystem>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/system/memory.h"
#include "platform/system/files.h"
#include "tests/testkit/tempdir.h"

namespace {

FileFaults *g_faults = nullptr;
AllocFaults *g_allocFaults = nullptr;
const FileOps *g_previousOps = nullptr;
const BlockAllocator *g_previousAllocator = nullptr;

// The run's jobs call the wrappers from several threads: the counts and
// the names kept are theirs in turn. The hook runs outside, so that a test
// can make one call slow while the others go on.
std::mutex g_bookkeeping;

bool Fail(FileCall call, const char *path = "") {
    if (g_faults->before)
        g_faults->before(call, path ? path : "");
    std::lock_guard<std::mutex> lock(g_bookkeeping);
    return g_faults->shouldFail(call);
}
const FileFaultPlan &Plan(FileCall call) { return g_faults->plan(call); }

FileHandle FaultyOpenForRead(const char *path) {
    {
        std::lock_guard<std::mutex> lock(g_bookkeeping);
        g_faults->lastOpenedForRead = path;
    }
    return Fail(CALL_OPEN_READ, path) ? nullptr : g_previousOps->openForRead(path);
}
// The run's read of a file found under a folder, and the walk's look at
// it: an open for reading as any other.
FileHandle FaultyOpenFound(const char *path, const FileStamp *found, int exclusive) {
    {
        std::lock_guard<std::mutex> lock(g_bookkeeping);
        g_faults->lastOpenedForRead = path;
    }
    return Fail(CALL_OPEN_READ, path) ? nullptr : g_previousOps->openFound(path, found, exclusive);
}
FileHandle FaultyOpenForWrite(const char *path) {
    return Fail(CALL_OPEN_WRITE, path) ? nullptr : g_previousOps->openForWrite(path);
}
int FaultySize(FileHandle file, uint64_t *size) {
    if (!Fail(CALL_SIZE))
        return g_previousOps->size(file, size);
    if (!Plan(CALL_SIZE).useFakeSize)
        return 0;
    *size = Plan(CALL_SIZE).fakeSize;
    return 1;
}
int FaultyStamp(FileHandle file, FileStamp *stamp) {
    if (!Fail(CALL_STAMP))
        return g_previousOps->stamp(file, stamp);
    if (!Plan(CALL_STAMP).useFakeSize || !g_previousOps->stamp(file, stamp))
        return 0;
    stamp->size = Plan(CALL_STAMP).fakeSize;
    return 1;
}
int FaultyStampPath(const char *path, FileStamp *stamp) {
    return Fail(CALL_STAMP_PATH, path) ? 0 : g_previousOps->stampPath(path, stamp);
}
int FaultyStampName(const char *path, FileStamp *stamp) {
    return Fail(CALL_STAMP_NAME, path) ? 0 : g_previousOps->stampName(path, stamp);
}
int FaultyRead(FileHandle file, void *buffer, uint32_t size, uint32_t *got) {
    if (!Fail(CALL_READ))
        return g_previousOps->read(file, buffer, size, got);
    const FileFaultPlan &plan = Plan(CALL_READ);
    uint32_t part = plan.partialBytes < size ? plan.partialBytes : size;
    *got = 0;
    if (part)
        g_previousOps->read(file, buffer, part, got);
    return plan.shortOnly ? 1 : 0;
}
int FaultyWriteAt(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                  uint32_t *written) {
    if (!Fail(CALL_WRITE))
        return g_previousOps->writeAt(file, offset, data, size, written);
    const FileFaultPlan &plan = Plan(CALL_WRITE);
    uint32_t part = plan.partialBytes < size ? plan.partialBytes : size;
    *written = 0;
    if (part)
        g_previousOps->writeAt(file, offset, data, part, written);
    return plan.shortOnly ? 1 : 0;
}
int FaultySetLength(FileHandle file, uint64_t length) {
    return Fail(CALL_SET_LENGTH) ? 0 : g_previousOps->setLength(file, length);
}
int FaultyFlush(FileHandle file) { return Fail(CALL_FLUSH) ? 0 : g_previousOps->flush(file); }
int FaultyClose(FileHandle file) {
    // A failed close still releases the handle, as it would on a real disk
    // error, so nothing stays open behind the test's back.
    bool fail = Fail(CALL_CLOSE);
    int ok = g_previousOps->close(file);
    return fail ? 0 : ok;
}
int FaultyAttributes(const char *path, unsigned *attributes) {
    return Fail(CALL_ATTRIBUTES, path) ? 0 : g_previousOps->attributes(path, attributes);
}
int FaultyNameTaken(const char *path) {
    return Fail(CALL_NAME_TAKEN, path) ? 1 : g_previousOps->nameTaken(path);
}
FileHandle FaultyCreateNew(const char *path) {
    return Fail(CALL_CREATE_NEW, path) ? nullptr : g_previousOps->createNew(path);
}
FileHandle FaultyOpenPrivate(const char *path) {
    return Fail(CALL_OPEN_PRIVATE, path) ? nullptr : g_previousOps->openPrivate(path);
}
FileHandle FaultyOpenSingle(const char *path) {
    return Fail(CALL_OPEN_SINGLE, path) ? nullptr : g_previousOps->openSingle(path);
}
FileHandle FaultyCreateTemp(const char *path, char *tempPath, size_t tempSize, TempResult *why) {
    if (!Fail(CALL_CREATE_TEMP, path))
        return g_previousOps->createTemp(path, tempPath, tempSize, why);
    *why = Plan(CALL_CREATE_TEMP).tempResult;
    return nullptr;
}
int ForwardSwapTarget(const char *path, char *out, size_t outSize) {
    return g_previousOps->swapTarget(path, out, outSize);
}
ReplaceResult FaultyPrepareNewFile(FileHandle held, const char *tempPath, const char *path,
                                   const FileStamp *expected) {
    if (!Fail(CALL_PREPARE_NEW, path))
        return g_previousOps->prepareNewFile(held, tempPath, path, expected);
    return Plan(CALL_PREPARE_NEW).replaceResult;
}
// The name to be made is the one heard: a backup's, or a hold's.
NameResult FaultyLinkName(const char *existing, const char *newName) {
    if (!Fail(CALL_LINK_NAME, newName))
        return g_previousOps->linkName(existing, newName);
    return Plan(CALL_LINK_NAME).nameResult;
}
// The file's own name is heard (the new file's is the second).
NameResult FaultyExchangeNames(const char *a, const char *b) {
    if (!Fail(CALL_EXCHANGE, b))
        return g_previousOps->exchangeNames(a, b);
    return Plan(CALL_EXCHANGE).nameResult;
}
int FaultyMoveName(const char *from, const char *to, int over) {
    return Fail(CALL_MOVE_NAME, to) ? 0 : g_previousOps->moveName(from, to, over);
}
int FaultyMarkName(const char *path, const char *value) {
    return Fail(CALL_MARK_NAME, path) ? 0 : g_previousOps->markName(path, value);
}
unsigned ForwardSwapWays() { return g_previousOps->swapWays(); }
int FaultySetNote(const char *path, const char *value) {
    return g_previousOps->setNote(path, value);
}
int FaultyReadNote(const char *path, char *value, size_t size) {
    return g_previousOps->readNote(path, value, size);
}
int FaultyCopyTimes(const char *from, const char *to) {
    return g_previousOps->copyTimes(from, to);
}
int FaultyReadWork(const char *path, char *value, size_t size) {
    return g_previousOps->readWork(path, value, size);
}
int FaultyUnmarkWork(FileHandle file) { return g_previousOps->unmarkWork(file); }
FileHandle FaultyKeepLock(FileHandle file) { return g_previousOps->keepLock(file); }
// The hook hears every file of the group, a line each: "content PATH" or
// "name PATH".
int FaultyFlushTogether(const char *const *files, size_t fileCount, const char *const *names,
                        size_t nameCount) {
    std::string group;
    for (size_t i = 0; i < fileCount; ++i)
        group += std::string("content ") + files[i] + "\n";
    for (size_t i = 0; i < nameCount; ++i)
        group += std::string("name ") + names[i] + "\n";
    return Fail(CALL_FLUSH_TOGETHER, group.c_str())
               ? 0
               : g_previousOps->flushTogether(files, fileCount, names, nameCount);
}
BackupResult FaultyCopyBackup(const char *path, const char *backupPath, const FileStamp *expected) {
    if (!Fail(CALL_COPY_BACKUP, path))
        return g_previousOps->copyBackup(path, backupPath, expected);
    return Plan(CALL_COPY_BACKUP).backupResult;
}
int FaultyRemove(const char *path) {
    return Fail(CALL_REMOVE, path) ? 0 : g_previousOps->remove(path);
}
int FaultyFlushFolder(const char *path) {
    return Fail(CALL_FLUSH_FOLDER, path) ? 0 : g_previousOps->flushFolder(path);
}

int FaultyMapForRead(FileHandle file, uint64_t size, const void **view) {
    if (Fail(CALL_MAP) || !g_previousOps->mapForRead(file, size, view))
        return 0;
    g_faults->viewOpened();
    if (g_faults->cutFileAfterMap)
        CutShortFromOutside(g_faults->lastOpenedForRead);
    return 1;
}
void FaultyUnmap(const void *view, uint64_t size) {
    g_faults->viewClosed();
    g_previousOps->unmap(view, size);
}
int FaultyTryLock(FileHandle file) {
    return Fail(CALL_LOCK) ? 0 : g_previousOps->tryLock(file);
}
int FaultyMark(FileHandle file, const char *value) {
    if (!Fail(CALL_MARK))
        return g_previousOps->mark(file, value);
    return Plan(CALL_MARK).unsupported ? -1 : 0;
}
int FaultyOwnedSafely(const char *path, const char *ownerOf, int alone) {
    return Fail(CALL_OWNED_SAFELY, path) ? 0 : g_previousOps->ownedSafely(path, ownerOf, alone);
}
int FaultyRemoveOpen(FileHandle file, const char *path) {
    return Fail(CALL_REMOVE, path) ? 0 : g_previousOps->removeOpen(file, path);
}
FileHandle FaultyHoldFolder(const char *path, size_t from, char *out, size_t outSize) {
    return Fail(CALL_HOLD_FOLDER, path) ? nullptr
                                         : g_previousOps->holdFolder(path, from, out, outSize);
}
void FaultyReleaseFolder(FileHandle hold) { g_previousOps->releaseFolder(hold); }
int FaultyBornAt(const char *path, int64_t *born) {
    return Fail(CALL_BORN_AT, path) ? 0 : g_previousOps->bornAt(path, born);
}
int FaultyReadMark(const char *path, char *value, size_t size) {
    return Fail(CALL_READ_MARK, path) ? 0 : g_previousOps->readMark(path, value, size);
}

int FaultyReserve(FileHandle file, uint64_t length) {
    return Fail(CALL_RESERVE) ? 0 : g_previousOps->reserve(file, length);
}

int FaultyListFolder(const char *path, ListedEach each, void *context) {
    return Fail(CALL_LIST_FOLDER, path) ? 0 : g_previousOps->listFolder(path, each, context);
}

int ForwardRealName(const char *path, char *out, size_t outSize) {
    return g_previousOps->realName(path, out, outSize);
}

const FileOps kFaultyOps = {
    .openForRead = FaultyOpenForRead,
    .openForWrite = FaultyOpenForWrite,
    .size = FaultySize,
    .stamp = FaultyStamp,
    .stampPath = FaultyStampPath,
    .stampName = FaultyStampName,
    .read = FaultyRead,
    .writeAt = FaultyWriteAt,
    .setLength = FaultySetLength,
    .flush = FaultyFlush,
    .close = FaultyClose,
    .attributes = FaultyAttributes,
    .nameTaken = FaultyNameTaken,
    .createNew = FaultyCreateNew,
    .openPrivate = FaultyOpenPrivate,
    .openSingle = FaultyOpenSingle,
    .createTemp = FaultyCreateTemp,
    .swapTarget = ForwardSwapTarget,
    .prepareNewFile = FaultyPrepareNewFile,
    .linkName = FaultyLinkName,
    .exchangeNames = FaultyExchangeNames,
    .moveName = FaultyMoveName,
    .markName = FaultyMarkName,
    .swapWays = ForwardSwapWays,
    .copyBackup = FaultyCopyBackup,
    .remove = FaultyRemove,
    .flushFolder = FaultyFlushFolder,
    .mapForRead = FaultyMapForRead,
    .unmap = FaultyUnmap,
    .tryLock = FaultyTryLock,
    .mark = FaultyMark,
    .readMark = FaultyReadMark,
    .ownedSafely = FaultyOwnedSafely,
    .bornAt = FaultyBornAt,
    .removeOpen = FaultyRemoveOpen,
    .holdFolder = FaultyHoldFolder,
    .releaseFolder = FaultyReleaseFolder,
    .reserve = FaultyReserve,
    .realName = ForwardRealName,
    .flushTogether = FaultyFlushTogether,
    .setNote = FaultySetNote,
    .readNote = FaultyReadNote,
    .copyTimes = FaultyCopyTimes,
    .readWork = FaultyReadWork,
    .unmarkWork = FaultyUnmarkWork,
    .keepLock = FaultyKeepLock,
    .openFound = FaultyOpenFound,
    .listFolder = FaultyListFolder,
};

} // namespace

#ifdef _WIN32
// The helper's folder, in which the request names the file to cut and
// `done` says that it has been cut.
static const char *CutterFolder() {
    const char *folder = getenv("SIVRANE_CUT_SHORT");
    return folder && *folder ? folder : nullptr;
}

bool CanCutShortFromOutside() { return CutterFolder() != nullptr; }

bool CutShortFromOutside(const std::string &path) {
    const char *folder = CutterFolder();
    if (!folder)
        return false;
    std::string request = std::string(folder) + "\\request";
    std::string done = std::string(folder) + "\\done";
    // Written aside and renamed, so the helper never reads half a name.
    WriteBytes(request + ".part", path);
    if (!MoveFileA((request + ".part").c_str(), request.c_str()))
        return false;
    for (int waited = 0; waited < 30000; waited += 20) {
        if (DeleteFileA(done.c_str()))
            return true;
        Sleep(20);
    }
    return false;
}
#else
bool CanCutShortFromOutside() { return true; }

bool CutShortFromOutside(const std::string &path) {
    std::error_code error;
    std::filesystem::resize_file(path, 0, error);
    return !error;
}
#endif

namespace {

bool CountAndCheck(int &count, int failAt, bool after) {
    ++count;
    return failAt > 0 && (count == failAt || (after && count > failAt));
}

void *FaultyAllocate(size_t size) {
    AllocFaults &f = *g_allocFaults;
    if (CountAndCheck(f.allocations, f.failAllocateAt, f.failAfter))
        return nullptr;
    return g_previousAllocator->allocate(size);
}
void *FaultyResize(void *block, size_t size) {
    AllocFaults &f = *g_allocFaults;
    if (CountAndCheck(f.resizes, f.failResizeAt, f.failAfter))
        return nullptr;
    return g_previousAllocator->resize(block, size);
}
void FaultyRelease(void *block) { g_previousAllocator->release(block); }

const BlockAllocator kFaultyAllocator = {FaultyAllocate, FaultyResize, FaultyRelease};

} // namespace

FileFaults::FileFaults() {
    g_faults = this;
    g_previousOps = g_fileOps;
    g_fileOps = &kFaultyOps;
}

FileFaults::~FileFaults() {
    g_fileOps = g_previousOps;
    g_faults = nullptr;
}

bool FileFaults::shouldFail(FileCall call) {
    const FileFaultPlan &p = plans_[call];
    return CountAndCheck(counts_[call], p.failAt, p.failAfter);
}

AllocFaults::AllocFaults() {
    g_allocFaults = this;
    g_previousAllocator = g_blockAllocator;
    g_blockAllocator = &kFaultyAllocator;
}

AllocFaults::~AllocFaults() {
    g_blockAllocator = g_previousAllocator;
    g_allocFaults = nullptr;
}
