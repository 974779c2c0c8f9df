/*
 * Maps the kind of failure a run reports to the message that WindowRunSink::OnError hands to
 * ShowErrorBox. It keeps no state and allocates nothing, so the caller has no text to free.
 */
#include "ui/error_boxes.h"

#include "processing/texts.h"

const char *ErrorBoxText(RunError error) {
    switch (error) {
    case RunError::OpenFailed:
    case RunError::IsFolder:    // the window tells a folder by the open that fails
    case RunError::NotWritable: // and a file it may not write the same way
        return kOpenFailed;
    case RunError::NoMemory:
        return kNoMemory;
    case RunError::CloseFailed:
        return kCloseFailed;
    case RunError::CutNoMemory:
        return kCutNoMemory;
    case RunError::BackupFailed:
        return kBackupFailed;
    case RunError::BackupNotReplaced:
        return kBackupNotReplaced;
    case RunError::WriteCloseFailed:
        return kWriteCloseFailed;
    case RunError::PathTooLong:
        return kPathTooLong;
    case RunError::BadSize:
        return kBadSize;
    case RunError::ReadFailed:
        return kReadFailed;
    case RunError::WriteFailed:
        return kWriteFailed;
    case RunError::WriteDamaged:
        return kWriteDamaged;
    case RunError::Changed:
        return kChanged;
    case RunError::JournalStuck:
        return kJournalStuck;
    case RunError::TooManyRegions:
        return kTooManyRegions;
    }
    // Reached only by a value that no case names, which then gets the open-failure text. Because
    // the switch has no default label, compilers that check enum switches can still warn when a
    // new RunError lacks a case.
    return kOpenFailed;
}
