// The order makes every instant safe: the new file is whole on the disk
// (with the old one's identity, given when it was made, or for a file with
// privileges just before the swap) before it takes the name; with a backup
// asked for, the old file has that second name first, on the disk too.
// Where the file system can, the swap exchanges the two names, so that what
// came out of the file's place can be looked at: anything but the version
// read (another program saved by renaming, or wrote to it) is put back and
// ours left out.
#include "processing/swap.h"

#include <string.h>

#include <random>
#include <string>

#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"

namespace {

const int kTries = 100;

// Six letters or digits, fresh for each name tried: from a generator of
// the thread's own, seeded once from the system's randomness.
std::string RandomSuffix() {
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += letters[generator() % (sizeof letters - 1)];
    return suffix;
}

// Whether two names are in one folder, told from their whole spellings
// alone: the backup's name keeps the spelling given (relative, say), the
// target is the file system's own. A folder spelled two ways is flushed
// twice, which is only slower.
bool SameFolder(const std::string &a, const std::string &b) {
    std::error_code errorA, errorB;
    std::filesystem::path wholeA = std::filesystem::absolute(ToFilesystemPath(a), errorA);
    std::filesystem::path wholeB = std::filesystem::absolute(ToFilesystemPath(b), errorB);
    if (errorA || errorB)
        return PathFolder(a) == PathFolder(b);
    return SameFileName(FromFilesystemPath(wholeA.parent_path()),
                        FromFilesystemPath(wholeB.parent_path()));
}

} // namespace

ReplaceResult SwapNewFile(const FileOps *files, const char *tempPath, const char *path,
                          const FileStamp *expected, const char *backupPath,
                          const SwapReady *ready, bool *leftOver, FileHandle held) {
    bool ignored = false;
    if (!leftOver)
        leftOver = &ignored;
    *leftOver = false;
    SwapSteps steps;
    ReplaceResult prepared =
        steps.Prepare(files, tempPath, path, expected, backupPath, ready != nullptr, held);
    if (prepared != ReplaceResult::Done)
        return prepared;
    if (ready && !ready->call(ready->context)) {
        steps.Abort();
        return ReplaceResult::Failed;
    }
    return steps.Finish(leftOver);
}

ReplaceResult SwapSteps::Prepare(const FileOps *files, const char *tempPath, const char *path,
                                 const FileStamp *expected, const char *backupPathGiven,
                                 bool grouped, FileHandle held) {
    files_ = files;
    tempPath_ = tempPath;
    backupPath_ = backupPathGiven ? backupPathGiven : "";
    expected_ = *expected;
    grouped_ = grouped;
    const unsigned ways = ways_ = files->swapWays();
    std::string target(strlen(path) + 4096 + 1, '\0');
    if (!files->swapTarget(path, target.data(), target.size()))
        return ReplaceResult::Failed;
    target.resize(strlen(target.c_str()));
    target_ = target;
    const char *real = target_.c_str();
    const char *backupPath = backupPathGiven;

    FileStamp now;
    if (!files->stampName(real, &now) || !SameVersion(now, *expected))
        return ReplaceResult::Changed;
    if (now.links > 1)
        return ReplaceResult::InPlace; // a second name appeared since the new file was made
    ReplaceResult prepared = files->prepareNewFile(held, tempPath, real, expected);
    if (prepared != ReplaceResult::Done)
        return prepared;

    // The backup is the old file under a second name: the file was not
    // changed, so its content needs no flush of its own; the name must be on
    // the disk before the swap (a group's files get there together).
    if (backupPath) {
        NameResult linked = files->linkName(real, backupPath);
        if (linked != NameResult::Done) {
            backupPath_.clear();
            return linked == NameResult::Taken ? ReplaceResult::BackupTaken
                                               : ReplaceResult::BackupCopy;
        }
        if (!grouped && !(ways & SWAP_NAMES_IN_ORDER) && !files->flushFolder(backupPath)) {
            files->remove(backupPath);
            backupPath_.clear();
            return ReplaceResult::Failed;
        }
    }
    return ReplaceResult::Done;
}

void SwapSteps::Abort() {
    if (!backupPath_.empty())
        files_->remove(backupPath_.c_str());
    backupPath_.clear();
}

ReplaceResult SwapSteps::Finish(bool *leftOver) {
    bool ignored = false;
    if (!leftOver)
        leftOver = &ignored;
    *leftOver = false;
    const FileOps *files = files_;
    const char *tempPath = tempPath_.c_str();
    const char *real = target_.c_str();
    const std::string &target = target_;
    const char *backupPath = backupPath_.empty() ? nullptr : backupPath_.c_str();
    const FileStamp *expected = &expected_;
    const bool ready = grouped_;
    const unsigned ways = ways_;
    FileStamp now;
    auto dropBackup = [&] {
        if (backupPath)
            files->remove(backupPath);
    };

    NameResult exchanged = files->exchangeNames(tempPath, real);
    if (exchanged == NameResult::Done) {
        // The new file's name now names what the file's place held.
        FileStamp out;
        if (!files->stampName(tempPath, &out) || !SameContent(out, *expected)) {
            if (files->exchangeNames(tempPath, real) != NameResult::Done &&
                !files->moveName(tempPath, real, 1))
                return ReplaceResult::Unflushed; // theirs stays under the new file's name
            dropBackup();
            files->flushFolder(real);
            return ReplaceResult::Changed;
        }
        // The old file; with a backup, it lives on under that name, unless
        // another run took that name away meanwhile, when it gets it back.
        FileStamp kept;
        if (backupPath && (!files->stampName(backupPath, &kept) || kept.device != out.device ||
                           kept.inode != out.inode)) {
            if (!files->moveName(tempPath, backupPath, 0))
                *leftOver = true;
        } else if (!ready && !files->remove(tempPath)) {
            *leftOver = true; // in a group, the caller's once the folder is flushed
        }
        if (ready)
            return ReplaceResult::Done;
        return files->flushFolder(real) ? ReplaceResult::Done : ReplaceResult::Unflushed;
    }
    if (exchanged != NameResult::Unsupported) {
        dropBackup();
        return ReplaceResult::Failed;
    }

    // A plain rename, with the old file held by a second name (the backup,
    // or a hold removed at the end) where the platform holds it, so that a
    // write slipping in before the swap is still found.
    const bool holding = (ways & SWAP_HOLD) != 0;
    std::string hold = holding && backupPath ? backupPath : "";
    for (int i = 0; holding && i < kTries && hold.empty(); ++i) {
        std::string candidate = target + kOldInfix + RandomSuffix();
        NameResult linked = files->linkName(real, candidate.c_str());
        if (linked == NameResult::Done)
            hold = candidate;
        else if (linked != NameResult::Taken)
            break; // no hard links here: swap without a hold
    }
    const bool ownHold = !hold.empty() && !backupPath;
    auto dropAll = [&] {
        if (ownHold)
            files->remove(hold.c_str());
        dropBackup();
    };
    // The new file names the hold as what it replaced, so that a run after
    // a stop between the rename and the hold's removal knows it for ours.
    if (ownHold) {
        std::string mark =
            WorkMarkText(PathName(hold), true, expected->device, expected->inode);
        files->markName(tempPath, mark.c_str());
    }
    const char *look = hold.empty() ? real : hold.c_str();
    if (!files->stampName(look, &now) || !SameContent(now, *expected)) {
        dropAll();
        return ReplaceResult::Changed;
    }
    if (!files->moveName(tempPath, real, 1)) {
        dropAll();
        return ReplaceResult::Failed;
    }
    if (!hold.empty() && (!files->stampName(hold.c_str(), &now) || !SameContent(now, *expected))) {
        // A write landed in the old file: it goes back, with that write.
        // Should that fail, the hold keeps it.
        if (!files->moveName(hold.c_str(), real, 1))
            return ReplaceResult::Unflushed;
        files->flushFolder(real);
        return ReplaceResult::Changed;
    }
    if (ownHold && !files->remove(hold.c_str()))
        *leftOver = true;
    if (ready)
        return ReplaceResult::Done;
    bool flushed = files->flushFolder(real);
    // Where names reach the disk in order, the backup's folder comes now.
    if (backupPath && (ways & SWAP_NAMES_IN_ORDER) && !SameFolder(backupPath, target))
        flushed = files->flushFolder(backupPath) && flushed;
    return flushed ? ReplaceResult::Done : ReplaceResult::Unflushed;
}
