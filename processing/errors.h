// What went wrong with a file, as the run tells its sink (with the reason
// the system gave, apart). Each front end words a kind its own way: the
// window as its error boxes, sivrane-batch in its own messages and JSON
// codes. Several kinds may share one box.
#pragma once

enum class RunError {
    OpenFailed,       // the file could not be opened (or was not the one found)
    IsFolder,         // a folder where a file was listed
    NotWritable,      // the file may be read but not written
    NoMemory,         // no memory for the content
    CloseFailed,      // closing after the read failed
    CutNoMemory,      // a rule ran out of memory while cutting
    BackupFailed,     // no backup could be made (first box)
    BackupNotReplaced, // ... so the file was not changed (second box)
    WriteCloseFailed, // closing after the write-back failed; the file was written
    PathTooLong,      // 260 bytes or more
    BadSize,          // no size, or 4 GiB or more
    ReadFailed,       // the read fell short
    WriteFailed,      // the write failed; the file is as it was
    WriteDamaged,     // the write failed and the old content could not go back
    Changed,          // changed by someone else after it was read
    JournalStuck,     // a stopped write of an earlier run cannot be undone
    TooManyRegions,   // more regions than a log line can count (last, for a walk over all)
};
