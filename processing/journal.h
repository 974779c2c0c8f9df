// The journal of a file written in place: its old content and its new
// one, kept beside it (NAME.sivrane-undo) from before the first byte of
// the file is overwritten until the new content is whole on the disk. The
// run that writes holds the journal's lock all that time, so another run
// can tell a write under way from one that was stopped; the file itself
// carries a mark naming the journal, so that a run reaching the file by
// another of its names learns of it too.
#pragma once
#include <stdint.h>

#include <string>

#include "processing/services.h"

std::string JournalPath(const std::string &path);

// A journal made and held by this run.
class Journal {
public:
    explicit Journal(const WriteServices &services) : services_(services) {}
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Makes the journal of the file `path`, held, with its header: the
    // file's name and what it is (`stamp`, the version read), and the name
    // of the backup made for the write ("" for none). False when it cannot
    // be made.
    bool Create(const std::string &path, const FileStamp &stamp, const std::string &backup);
    // Copies the old content of the file (open as `file`), still the version
    // `stamp`, and the new content `data` into the journal, whole on the
    // disk, and marks the file with the journal's name. Done, Changed, or
    // Failed with the journal gone (also where a file of several names
    // cannot be marked).
    WriteResult Fill(FileHandle file, const FileStamp &stamp, const char *data, size_t length);
    // The journal goes before it was filled.
    void Abandon();
    // Puts the old content back into `file`, on the disk.
    bool PutBack(FileHandle file);
    // The new content is on the disk (or the old one is back): the mark
    // goes, then the journal, and then the lock. False, the journal still
    // held, when it is still there to be put back.
    bool Drop(FileHandle file);
    // Lets go of the journal, leaving it for the next run.
    void Keep();

private:
    const WriteServices &services_;
    std::string path_;
    FileHandle handle_ = nullptr;
    std::string header_;
    uint64_t oldLength_ = 0;
};

enum class Recovery {
    None,  // nothing to put back
    Done,  // the old content is back
    Stuck, // a write of the file was stopped, or is under way in another
           // run, and the file cannot be trusted: it must wait
};

// Looks for a write of `path` that a run of ours was stopped in, beside
// this name or named by the file's mark, and puts the old content back
// where the file is exactly what that write can have left. A mark is
// followed only to a journal of our own name, private to this user, that
// names this file and one of its names beside it; nothing else is removed
// or believed.
Recovery RecoverFromJournal(const WriteServices &services, const std::string &path);
