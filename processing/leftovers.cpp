#include "processing/leftovers.h"

#include <filesystem>
#include <map>

#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "processing/backups.h"
#include "processing/journal.h"

namespace {

namespace fs = std::filesystem;

// The file name a working file is for: NAME for NAME.sivrane-new-XXXXXX,
// and for NAME.bacN.sivrane-new-XXXXXX (a backup copy on its way) too.
std::string WorkedOn(const OwnName &own) {
    OwnName inner = ClassifyOwnName(own.of);
    return inner.kind == OwnKind::Backup ? inner.of : own.of;
}

void CollectName(const char *name, unsigned, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(name);
}

// Removes the name, and puts its folder on the disk once it has gone.
bool RemoveName(const FileOps *files, const std::string &name) {
    bool removed = files->remove(name.c_str());
    if (removed)
        files->flushFolder(name.c_str());
    return removed;
}

// Removes one working file that a stopped run of ours left for the file
// `file`, on evidence that such a run made it: its own mark, set as it was
// made, names it; or the file bears the mark of the new file that a swap
// put in its place, naming this old file. Nothing a run at work holds (it
// keeps the lock of its working file, and of the new file through its
// swap) and nothing that is not ours to remove goes.
bool RemoveIfStopped(const WriteServices &services, const std::string &leftover,
                     const std::string &file) {
    const FileOps *files = services.files;
    char text[1024];
    WorkMark mark;
    int own = files->readWork(leftover.c_str(), text, sizeof text);
    bool marked = own == 1 && ParseWorkMark(text, &mark) && SameFileName(mark.name, PathName(leftover));
    if (own == -1) {
        // A platform that keeps no marks: a working file's name, and no run
        // holding it, are all there is to go by.
        marked = true;
    }
    if (!marked) {
        // The old file, left under the new file's working name by a swap.
        FileStamp old;
        if (own != 0 || files->readWork(file.c_str(), text, sizeof text) != 1 ||
            !ParseWorkMark(text, &mark) || !mark.replacing ||
            !SameFileName(mark.name, PathName(leftover)) ||
            !files->stampName(leftover.c_str(), &old) || old.device != mark.device ||
            old.inode != mark.inode || !files->ownedSafely(leftover.c_str(), file.c_str(), 0))
            return false;
        FileHandle swapped = files->openSingle(file.c_str());
        if (!swapped)
            return false;
        bool stopped = files->tryLock(swapped) && RemoveName(files, leftover);
        if (stopped)
            files->unmarkWork(swapped);
        files->close(swapped);
        return stopped;
    }
    // A second name of a file whose first one keeps what it holds: a copy
    // stopped between taking its backup name and giving up its own, or
    // (where no marks are kept) the old file of a swap with a backup.
    FileStamp name;
    if (files->stampName(leftover.c_str(), &name) && name.links > 1)
        return files->ownedSafely(leftover.c_str(), file.c_str(), 0) && RemoveName(files, leftover);
    FileHandle handle = files->openSingle(leftover.c_str());
    if (!handle)
        return false;
    FileStamp held, named;
    bool stopped = files->tryLock(handle) && files->stamp(handle, &held) &&
                   files->stampName(leftover.c_str(), &named) && held.inode == named.inode &&
                   held.device == named.device && files->ownedSafely(leftover.c_str(), file.c_str(), 0);
    // Closed first: Windows removes no file that is open without sharing.
    // A stopped run's file is no one's, so nobody takes it meanwhile.
    files->close(handle);
    return stopped && RemoveName(files, leftover);
}

} // namespace

std::set<std::string> SweepLeftovers(const WriteServices &services,
                                     const std::vector<std::string> &paths,
                                     const std::vector<size_t> &beneath) {
    struct Folder {
        size_t beneath = 0;
        std::map<std::string, std::string> names; // as the folder spells them: the path
    };
    // The listed names of each folder.
    std::map<std::string, Folder> folders;
    for (size_t i = 0; i < paths.size(); ++i) {
        fs::path whole = ToFilesystemPath(paths[i]);
        bool found = i < beneath.size() && beneath[i] > 0;
        // A path given as it is may be a link: its working files are beside
        // its target, where the write-back makes them.
        std::error_code error;
        fs::path target = found ? whole : fs::canonical(whole, error);
        if (!found && !error)
            whole = target;
        std::string folder = FromFilesystemPath(whole.has_parent_path() ? whole.parent_path()
                                                                        : fs::path("."));
        Folder &entry = folders[folder];
        entry.beneath = found ? beneath[i] : 0;
        entry.names[FromFilesystemPath(whole.filename())] = paths[i];
    }
    std::set<std::string> found;
    for (const auto &[folder, listed] : folders) {
        // A folder found under another is listed through its hold.
        std::string at = folder;
        FileHandle hold = nullptr;
        if (listed.beneath > 0) {
            char named[4096];
            hold = services.files->holdFolder(folder.c_str(), listed.beneath, named, sizeof named);
            if (!hold)
                continue;
            at = named;
        }
        // The listed file of that name: its name in this folder, and its path.
        using Listed = std::pair<const std::string, std::string>;
        auto listedAs = [&](const std::string &name) -> const Listed * {
            for (const Listed &file : listed.names)
                if (SameFileName(file.first, name))
                    return &file;
            return nullptr;
        };
        // A folder that cannot be listed to its end gives up nothing: the
        // run goes on, and a later one sweeps it.
        std::vector<std::string> entries;
        if (!services.files->listFolder(at.c_str(), CollectName, &entries))
            entries.clear();
        for (const std::string &entry : entries) {
            OwnName own = ClassifyOwnName(entry);
            const Listed *file = nullptr;
            if (own.kind == OwnKind::Working)
                file = listedAs(WorkedOn(own));
            else if (own.kind == OwnKind::Stray && !listed.names.empty())
                file = &*listed.names.begin();
            if (!file)
                continue;
            std::string leftover = FromFilesystemPath(ToFilesystemPath(at) / ToFilesystemPath(entry));
            std::string owner = FromFilesystemPath(ToFilesystemPath(at) / ToFilesystemPath(file->first));
            if (RemoveIfStopped(services, leftover, owner) && own.kind == OwnKind::Working)
                found.insert(file->second);
        }
        if (hold)
            services.files->releaseFolder(hold);
    }
    return found;
}

bool SettleStoppedRun(const WriteServices &services, const std::string &path) {
    if (RecoverFromJournal(services, path) == Recovery::Stuck)
        return false;
    if (!SweepLeftovers(services, {path}, {}).empty())
        DropBackupOfStoppedRun(services, path);
    return true;
}
