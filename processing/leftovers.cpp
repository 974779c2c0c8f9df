#include "processing/leftovers.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string_view>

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
    // Each listed path by the folder its working files are in and its name
    // there, as views into the path itself wherever they are parts of it,
    // so that a huge list is not held a second time.
    struct Listed {
        std::string_view folder, name;
        size_t index;
    };
    std::deque<std::string> kept; // what is no part of its path: a link's target, "."
    auto view = [&](const std::string &whole, std::string part, bool atEnd) -> std::string_view {
        size_t at = atEnd ? whole.size() - std::min(whole.size(), part.size()) : 0;
        if (whole.compare(at, part.size(), part) == 0)
            return std::string_view(whole).substr(at, part.size());
        kept.push_back(std::move(part));
        return kept.back();
    };
    std::vector<Listed> listed;
    listed.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        bool found = i < beneath.size() && beneath[i] > 0;
        const std::string *whole = &paths[i];
        // A path given as it is may be a link: its working files are beside
        // its target, where the write-back makes them.
        if (!found) {
            std::error_code error;
            fs::path target = fs::canonical(ToFilesystemPath(paths[i]), error);
            if (!error) {
                kept.push_back(FromFilesystemPath(target));
                whole = &kept.back();
            }
        }
        fs::path named = ToFilesystemPath(*whole);
        std::string folder = FromFilesystemPath(named.has_parent_path() ? named.parent_path()
                                                                        : fs::path("."));
        listed.push_back({view(*whole, std::move(folder), false),
                          view(*whole, FromFilesystemPath(named.filename()), true), i});
    }
    std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) {
        return a.folder != b.folder ? a.folder < b.folder
               : a.name != b.name   ? a.name < b.name
                                    : a.index < b.index;
    });
    std::set<std::string> found;
    for (size_t first = 0, end; first < listed.size(); first = end) {
        const std::string_view folderName = listed[first].folder;
        const std::string folder(folderName);
        // The folder's listed files, one a name (the last listed of it),
        // and how the last of them was found.
        std::vector<const Listed *> names;
        size_t last = listed[first].index;
        for (end = first; end < listed.size() && listed[end].folder == folderName; ++end) {
            if (!names.empty() && names.back()->name == listed[end].name)
                names.back() = &listed[end];
            else
                names.push_back(&listed[end]);
            last = std::max(last, listed[end].index);
        }
        size_t under = last < beneath.size() ? beneath[last] : 0;
        // A folder found under another is listed through its hold.
        std::string at = folder;
        FileHandle hold = nullptr;
        if (under > 0) {
            char named[4096];
            hold = services.files->holdFolder(folder.c_str(), under, named, sizeof named);
            if (!hold)
                continue;
            at = named;
        }
        // The listed file of that name.
        auto listedAs = [&](const std::string &name) -> const Listed * {
            for (const Listed *file : names)
                if (SameFileName(std::string(file->name), name))
                    return file;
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
            else if (own.kind == OwnKind::Stray)
                file = names.front();
            if (!file)
                continue;
            std::string leftover = FromFilesystemPath(ToFilesystemPath(at) / ToFilesystemPath(entry));
            std::string owner = FromFilesystemPath(ToFilesystemPath(at) /
                                                   ToFilesystemPath(std::string(file->name)));
            if (RemoveIfStopped(services, leftover, owner) && own.kind == OwnKind::Working)
                found.insert(paths[file->index]);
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
