#include "processing/backups.h"

#include <string.h>

#include <filesystem>
#include <vector>

#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "processing/errors.h"
#include "processing/writeback.h"

namespace {

void CollectName(const char *name, unsigned, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(name);
}

} // namespace

int ChooseBackupName(const FileOps *files, const char *path, char *backupPath) {
    for (unsigned long long n = 1; BackupName(path, n, backupPath, PATH_BUFFER); ++n)
        if (!files->nameTaken(backupPath))
            return 1;
    return 0;
}

WriteResult BackUpByCopy(const WriteServices &services, const std::string &path,
                         const FileStamp &stamp, std::string *made) {
    const FileOps *files = services.files;
    for (int tries = 0; tries < 100; ++tries) {
        char backupPath[PATH_BUFFER];
        if (!ChooseBackupName(files, path.c_str(), backupPath))
            return WriteResult::BackupFailed;
        switch (files->copyBackup(path.c_str(), backupPath, &stamp)) {
        case BackupResult::Done:
            *made = backupPath;
            return WriteResult::Done;
        case BackupResult::Taken:
            continue;
        case BackupResult::Changed:
            return WriteResult::Changed;
        default:
            return WriteResult::BackupFailed;
        }
    }
    return WriteResult::BackupFailed;
}

void DropBackup(const WriteServices &services, const std::string &backupPath) {
    if (backupPath.empty())
        return;
    if (services.files->remove(backupPath.c_str()))
        services.files->flushFolder(backupPath.c_str());
}

void DropBackupOfStoppedRun(const WriteServices &services, const std::string &path) {
    const FileOps *files = services.files;
    FileStamp file;
    if (!files->stampPath(path.c_str(), &file) || file.links != 2)
        return;
    // The backup names in use, as ChooseBackupName walks them.
    char name[PATH_BUFFER];
    for (unsigned long long n = 1;
         BackupName(path.c_str(), n, name, sizeof name) && files->nameTaken(name); ++n) {
        FileStamp backup;
        if (files->stampName(name, &backup) && backup.device == file.device &&
            backup.inode == file.inode) {
            DropBackup(services, name);
            return;
        }
    }
}

std::string LastBackup(const WriteServices &services, const std::string &path) {
    namespace fs = std::filesystem;
    const FileOps *files = services.files;
    fs::path whole = ToFilesystemPath(path);
    std::string name = FromFilesystemPath(whole.filename());
    fs::path folder = whole.has_parent_path() ? whole.parent_path() : fs::path(".");
    // A new backup takes the first free name, so once .bac is deleted the
    // next run makes .bac again: the number tells little. When the file a
    // backup holds was made does: a backup is the old file itself, or a
    // copy made at the time, and neither a chmod nor a touch changes it.
    // Where that cannot be had, the change time stands in. A name that
    // someone else planted beside the file (a link, a file they could write)
    // never comes before the owner's own backups: it is chosen only when
    // there are none, so that putting it back is refused, not another made.
    struct Choice {
        std::string backup;
        int64_t made = 0;
        unsigned long long number = 0;
        void Consider(const std::string &candidate, int64_t when, unsigned long long n) {
            if (backup.empty() || when > made || (when == made && n > number)) {
                backup = candidate;
                made = when;
                number = n;
            }
        }
    } trusted, other;
    // A folder that cannot be listed to its end shows no backup, as one
    // with none: the caller says there is none to put back.
    std::vector<std::string> entries;
    if (!files->listFolder(FromFilesystemPath(folder).c_str(), CollectName, &entries))
        return "";
    for (const std::string &entry : entries) {
        OwnName own = ClassifyOwnName(entry);
        if (own.kind != OwnKind::Backup || !SameFileName(own.of, name))
            continue;
        std::string backup = path + entry.substr(own.of.size());
        int64_t made = 0;
        FileStamp stamp;
        if (!files->bornAt(backup.c_str(), &made))
            made = files->stampName(backup.c_str(), &stamp) ? stamp.changed : INT64_MIN;
        (files->ownedSafely(backup.c_str(), path.c_str(), 1) ? trusted : other)
            .Consider(backup, made, own.number);
    }
    return trusted.backup.empty() ? other.backup : trusted.backup;
}

namespace {

// The marks of what a write left a file as.
std::string WrittenAs(const FileStamp &stamp) {
    return std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
           std::to_string(stamp.size) + " " + std::to_string(stamp.modified);
}

} // namespace

void NoteWrite(const WriteServices &services, const std::string &path,
               const std::string &backupPath) {
    FileStamp now;
    if (!backupPath.empty() && services.files->stampPath(path.c_str(), &now))
        services.files->setNote(backupPath.c_str(), WrittenAs(now).c_str());
}

RestoreResult RestoreBackup(const WriteServices &services, const char *path,
                            const char *backupPath, bool force, RunError *error) {
    const FileOps *files = services.files;
    const BlockAllocator *memory = services.memory;
    *error = RunError::ReadFailed;
    // A backup that someone else could have written, or planted beside the
    // file, holds no bytes of the owner's to put back.
    if (!files->ownedSafely(backupPath, path, 1))
        return RestoreResult::Untrusted;
    // A later edit would be lost: the file must still be what the run that
    // made the backup left (where the backup says so).
    char written[128];
    FileStamp now;
    if (!force && files->readNote(backupPath, written, sizeof written) &&
        files->stampPath(path, &now) && WrittenAs(now) != written)
        return RestoreResult::ChangedSince;
    FileHandle backup = files->openSingle(backupPath);
    uint64_t size = 0;
    FileStamp backupStamp;
    if (!backup || !files->size(backup, &size) || size > UINT32_MAX ||
        !files->stamp(backup, &backupStamp)) {
        if (backup)
            files->close(backup);
        return RestoreResult::Failed;
    }
    if (!files->nameTaken(path)) {
        // The file has gone: a copy of the backup, with its owner, mode and
        // attributes, takes the free name (a file made anew would have the
        // defaults, and might let others read what the backup keeps from
        // them).
        files->close(backup);
        BackupResult made = files->copyBackup(backupPath, path, &backupStamp);
        if (made != BackupResult::Done) {
            *error = made == BackupResult::Failed ? RunError::WriteFailed : RunError::Changed;
            return RestoreResult::Failed;
        }
    } else {
        char *data = static_cast<char *>(memory->allocate(size ? static_cast<size_t>(size) : 1));
        uint32_t got = 0;
        int read =
            data && files->read(backup, data, static_cast<uint32_t>(size), &got) && got == size;
        files->close(backup);
        FileStamp stamp;
        FileHandle file = read ? files->openForRead(path) : nullptr;
        int stamped = file && files->stamp(file, &stamp);
        if (file)
            files->close(file);
        WriteResult result = WriteResult::Failed;
        if (read && !stamped)
            *error = RunError::OpenFailed;
        if (read && stamped)
            result = WriteBack(services, false, path, stamp, data, static_cast<size_t>(size),
                               error);
        if (data)
            memory->release(data);
        if (result == WriteResult::Changed)
            *error = RunError::Changed;
        if (!Written(result))
            return RestoreResult::Failed;
        files->copyTimes(backupPath, path);
    }
    DropBackup(services, backupPath);
    // The backup before it was made by the run whose output this backup was
    // (the old file itself, untouched between the two runs): the file is
    // now what that run left, and the next call may step back again.
    std::string previous = LastBackup(services, path);
    FileStamp restored;
    if (!previous.empty() && files->readNote(previous.c_str(), written, sizeof written) &&
        WrittenAs(backupStamp) == written && files->stampPath(path, &restored))
        files->setNote(previous.c_str(), WrittenAs(restored).c_str());
    return RestoreResult::Done;
}
