#include "processing/turn.h"

#include <string.h>

#include "platform/system/errors.h"
#include "platform/system/fspath.h"
#include "processing/backups.h"
#include "processing/journal.h"
#include "processing/reading.h"

// A name of the operations' (beside the file) as the sink is told it.
std::string FileTurn::Shown(const std::string &name) const {
    size_t folder = FolderLength(path);
    if (at.compare(0, atFolder, path, 0, folder) == 0 && atFolder == folder)
        return name;
    if (name.compare(0, atFolder, at, 0, atFolder) != 0)
        return name;
    return path.substr(0, folder) + name.substr(atFolder);
}

// The bytes of the folder part of `name`, taken by characters (a
// Shift-JIS trail byte may be a backslash); 0 for a bare name.
size_t FileTurn::FolderLength(const std::string &name) {
    std::string folder = FromFilesystemPath(ToFilesystemPath(name).parent_path());
    return name.compare(0, folder.size(), folder) == 0 ? folder.size() : 0;
}

// What went wrong, with the reason the system gave where the error is a
// failed call's.
void FileTurn::Error(RunError error) {
    bool call = error == RunError::OpenFailed || error == RunError::NotWritable ||
                error == RunError::ReadFailed ||
                error == RunError::WriteFailed || error == RunError::WriteDamaged ||
                error == RunError::CloseFailed || error == RunError::WriteCloseFailed ||
                error == RunError::BadSize || error == RunError::JournalStuck ||
                error == RunError::NoMemory;
    sink.OnError(index, path, error, call ? LastSystemError() : std::string());
}

std::shared_ptr<const FolderHolds::Held> FolderHolds::Take(const FileOps *files,
                                                           const std::string &folder,
                                                           size_t beneath) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
            if ((*it)->files == files && (*it)->beneath == beneath && (*it)->folder == folder)
                return *it;
    }
    char named[kTempPathBuffer];
    FileHandle hold = files->holdFolder(folder.c_str(), beneath, named, sizeof named);
    if (!hold)
        return nullptr;
    auto held = std::make_shared<const Held>(files, hold, folder, beneath, named);
    std::lock_guard<std::mutex> lock(mutex_);
    recent_.push_back(held);
    if (recent_.size() > keep_)
        recent_.pop_front();
    return held;
}

namespace {

// A found file's folder hold, for as long as its turn lasts.
using FolderHold = std::shared_ptr<const FolderHolds::Held>;

// Where the turn's file is for the file operations. A file found under a
// folder is reached through a hold of its own folder that follows no link
// below the folder given, and must still be a regular file there; a swap
// after the listing makes it fail, never move elsewhere. False after an
// error.
bool Reach(FileTurn &turn, FolderHold *hold) {
    const FileOps *files = turn.services.files;
    size_t beneath = turn.index < turn.request.beneath.size() ? turn.request.beneath[turn.index] : 0;
    size_t folder = FileTurn::FolderLength(turn.path);
    turn.at = turn.path;
    turn.atFolder = folder;
    if (beneath > 0) {
        if (folder == 0 || folder < beneath) {
            turn.Error(RunError::OpenFailed);
            return false;
        }
        FolderHolds own(1);
        FolderHolds *holds = turn.holds ? turn.holds : &own;
        *hold = holds->Take(files, turn.path.substr(0, folder), beneath);
        if (!*hold) {
            turn.Error(RunError::OpenFailed);
            return false;
        }
        const std::string &named = (*hold)->named;
        turn.at = named + turn.path.substr(folder);
        turn.atFolder = named.size();
        turn.found = true;
    }
    // Our own names are made from the name the file system knows the file
    // by, whatever spelling was listed (a short name, a trailing dot), so
    // that every spelling finds them; a name with no exact form is no name
    // of a file.
    char real[kTempPathBuffer];
    if (!files->realName(turn.at.c_str(), real, sizeof real) ||
        strncmp(real, turn.at.c_str(), turn.atFolder) != 0) {
        turn.Error(RunError::OpenFailed);
        return false;
    }
    turn.at = real;
    if (turn.found && !files->stampName(turn.at.c_str(), &turn.foundAs)) {
        turn.Error(RunError::OpenFailed); // a link, or no file at all
        return false;
    }
    return true;
}


// A turn from its start to its outcome: all that stays while its file
// waits for its group's flush.
struct Pending {
    FileTurn turn;
    int32_t *processed;
    std::function<void(bool)> over;
    FolderHold hold;
    Replacement replacement;
    Outcome outcome;
    Pending(const FileTurn &given, int32_t *counted, std::function<void(bool)> then)
        : turn(given), processed(counted), over(std::move(then)),
          replacement(given.services, given.request.backup) {}
};

// The turn is over: what it leaves goes, then its caller hears of it.
void End(Pending *pending, bool finished) {
    std::function<void(bool)> over = std::move(pending->over);
    delete pending;
    over(finished);
}

// What the write-back came to, told to the sink; false when the file was
// abandoned because the run was asked to stop.
bool Report(Pending &pending) {
    FileTurn &turn = pending.turn;
    Outcome &outcome = pending.outcome;
    const RunRequest &request = turn.request;
    uint64_t count = outcome.count;
    if (count > request.mostRegions) {
        turn.Error(RunError::TooManyRegions);
        count = 0;
    } else if (count > 0) {
        switch (outcome.writeBack) {
        case WriteResult::Done:
            outcome.written = true;
            break;
        case WriteResult::CloseFailed:
            turn.Error(RunError::WriteCloseFailed);
            outcome.written = true;
            break;
        case WriteResult::Changed:
            turn.Error(RunError::Changed);
            count = 0;
            break;
        case WriteResult::BackupFailed:
            turn.Error(RunError::BackupFailed);
            turn.Error(RunError::BackupNotReplaced);
            count = 0;
            break;
        case WriteResult::Cancelled:
            return false; // abandoned: no line
        case WriteResult::Failed:
            turn.Error(outcome.error);
            count = 0;
            break;
        }
    }
    if (outcome.written) {
        ++*pending.processed;
        if (!outcome.backupMade.empty())
            turn.sink.OnBackupMade(turn.index, turn.path, turn.Shown(outcome.backupMade));
        turn.sink.OnWritten(turn.index, turn.path);
        if (request.reportChanges)
            turn.sink.OnChange(turn.index, turn.path, outcome.before, outcome.after);
    }
    turn.sink.OnFileLine(turn.index, turn.path, static_cast<int32_t>(count));
    if (turn.leaves) {
        if (outcome.written)
            *turn.leaves = std::move(outcome.after);
        else if (turn.given)
            *turn.leaves = *turn.given;
    }
    return true;
}

// Commits the turn's replacement; the turn ends once it is in, now or
// after its group's flushes.
void Commit(Pending *pending) {
    if (pending->turn.gate)
        pending->replacement.GateSwap(pending->turn.gate);
    pending->replacement.CommitThen(&pending->outcome.backupMade, &pending->outcome.error,
                                    [pending](WriteResult result) {
                                        pending->outcome.writeBack = result;
                                        End(pending, Report(*pending));
                                    });
}

} // namespace

void ProcessFile(const FileTurn &given, int32_t *processed, std::function<void(bool)> over) {
    Pending *pending = new Pending(given, processed, std::move(over));
    FileTurn &turn = pending->turn;
    Outcome &outcome = pending->outcome;
    const RunRequest &request = turn.request;
    const WriteServices &services = turn.services;
    turn.sink.OnFileStart(turn.index, turn.path);
    ClearSystemError(); // no reason of an earlier file's for this one's errors
    if (turn.path.size() >= PATH_BUFFER) {
        turn.Error(RunError::PathTooLong);
        return End(pending, true);
    }
    if (!Reach(turn, &pending->hold))
        return End(pending, true);
    if (!request.dryRun) {
        Recovery recovery = RecoverFromJournal(services, turn.at);
        if (recovery == Recovery::Stuck) {
            turn.Error(RunError::JournalStuck);
            return End(pending, true);
        }
        if (recovery == Recovery::Done)
            turn.sink.OnRecovered(turn.index, turn.path);
        if (turn.stopped.count(turn.path))
            DropBackupOfStoppedRun(services, turn.at);
    }
    const BlockAllocator *memory = services.memory;
    ContentBlock content = {nullptr, 0, memory};
    Read read = Read::Content;
    if (!turn.given) {
        read = ReadContent(turn, &content, &outcome, pending->replacement);
    } else if (!CopyIntoBlock(memory, turn.given->data(), turn.given->size(), &content)) {
        turn.Error(RunError::NoMemory);
        return End(pending, true);
    }
    if (read == Read::Failed)
        return End(pending, true);
    if (read == Read::NoRegion) {
        turn.sink.OnFileLine(turn.index, turn.path, 0);
        return End(pending, true);
    }
    if (read == Read::Cut) {
        if (outcome.commit)
            return Commit(pending);
        return End(pending, Report(*pending));
    }
    // The old content, for a caller that shows what changed.
    if (request.reportChanges)
        outcome.before.assign(content.data, content.size - 1);
    if (!turn.rules->Apply(&content, 0, nullptr, &outcome.count)) {
        turn.Error(RunError::CutNoMemory);
        memory->release(content.data);
        return End(pending, true);
    }
    if (request.reportChanges || turn.leaves)
        outcome.after.assign(content.data, content.size - 1);
    if (outcome.count == 0 || outcome.count > request.mostRegions || request.dryRun) {
        memory->release(content.data);
        return End(pending, Report(*pending));
    }
    outcome.error = RunError::WriteFailed;
    WriteResult begun = pending->replacement.Begin(turn.at, turn.stamp, &outcome.error);
    if (begun != WriteResult::Done) {
        memory->release(content.data);
        outcome.writeBack = begun;
        return End(pending, Report(*pending));
    }
    // A write in place reads the content where it lies; it is done with
    // once the commit has begun (a new file has it by then, a write in
    // place is over), so the block does not wait with the file.
    pending->replacement.Lend(content.data, content.size - 1);
    Commit(pending); // `pending` may be gone from here on
    memory->release(content.data);
}
