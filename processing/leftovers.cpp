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

// Removes one working file unless a run at work holds it (its writer keeps
// it locked, or open without sharing) or it is not ours to remove.
bool RemoveIfStopped(const WriteServices &services, const std::string &leftover,
                     const std::string &file) {
    const FileOps *files = services.files;
    // A second name of the old file, which a swap with a backup leaves when
    // it is stopped before it removes it: the backup keeps what it holds.
    FileStamp name;
    if (files->stampName(leftover.c_str(), &name) && name.links > 1 &&
        files->ownedSafely(leftover.c_str(), file.c_str(), 0)) {
        bool removed = files->remove(leftover.c_str());
        if (removed)
            files->flushFolder(leftover.c_str());
        return removed;
    }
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
    bool removed = stopped && files->remove(leftover.c_str());
    if (removed)
        files->flushFolder(leftover.c_str());
    return removed;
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
        std::error_code error;
        for (fs::directory_iterator it(ToFilesystemPath(at), error), end; !error && it != end;
             it.increment(error)) {
            std::string entry = FromFilesystemPath(it->path().filename());
            OwnName own = ClassifyOwnName(entry);
            const Listed *file = nullptr;
            if (own.kind == OwnKind::Working)
                file = listedAs(WorkedOn(own));
            else if (own.kind == OwnKind::Stray && !listed.names.empty())
                file = &*listed.names.begin();
            if (!file)
                continue;
            std::string leftover = FromFilesystemPath(it->path());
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
