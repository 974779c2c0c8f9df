// Files: the operations of the processing run and of the path tests.
//
// Every call goes through a FileOps table that the backend fills with its
// own functions. The programs hand `g_fileOps` down; tests put a wrapper
// in front of it to make a chosen call fail, the way a real disk would (a
// full disk, a short write, a file another program changed).
//
// A changed file is never overwritten where it lies when that can be
// helped: its new content goes into a new file beside it (createTemp),
// which a swap (processing/swap.h) puts in its place in one step once it is
// whole on the disk, with the old file's owner, permissions and attributes.
// Where that would lose something the file has (a second hard link, an owner
// the process cannot give a new file), the swap says so and the caller writes
// in place, keeping the old content in a journal until the new one is
// whole.
#pragma once
#include "platform/types.h"

#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x00000001
#endif
#ifndef FILE_ATTRIBUTE_DIRECTORY
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#endif
#ifndef FILE_ATTRIBUTE_DEVICE
#define FILE_ATTRIBUTE_DEVICE 0x00000040 // neither file nor folder: a FIFO, socket, device
#endif

// What tells one version of a file from another: its identity and the
// marks every change leaves (size, modification and change times).
struct FileStamp {
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    uint64_t links;
    int64_t modified; // nanoseconds, or the platform's finest unit
    int64_t changed;
};

// The same file with the same content marks; only its change time may
// differ (a mark or a permission was set on it).
inline bool SameContent(const FileStamp &a, const FileStamp &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified;
}

inline bool SameVersion(const FileStamp &a, const FileStamp &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

// What a group's swap calls before it swaps (processing/swap.h).
struct SwapReady {
    int (*call)(void *context);
    void *context;
};

// What a step on names did.
enum class NameResult {
    Done,
    Taken,       // the name was taken: nothing done
    Unsupported, // the file system cannot do it: nothing done
    Failed,      // nothing done
};

// How a platform's swap goes.
enum : unsigned {
    // Where names cannot be exchanged, the old file is held by a second
    // name over the rename, so that a write slipping in is still found.
    SWAP_HOLD = 1,
    // Names reach the disk in the order they were made: a backup's name
    // needs no flush of its own before the swap, its folder's comes after.
    SWAP_NAMES_IN_ORDER = 2,
    // prepareNewFile looks at the old file itself first, as the swap would
    // before it (the version expected, a plain file of one name), so the
    // swap asks no stamp of its own there.
    SWAP_PREPARE_LOOKS = 4,
};

enum class ReplaceResult {
    Done,        // the new file has the old one's place
    Changed,     // the file is not the version read: nothing done
    InPlace,     // a new file would lose what the file has: nothing done
    BackupTaken, // the backup name was taken meanwhile: nothing done
    BackupCopy,  // the old file cannot take the backup name here: nothing
                 // done; copy it (copyBackup) and replace without
    Failed,      // nothing done
    Unflushed,   // the new file has the old one's place, but the folder
                 // could not be put on the disk
};

// Why createTemp made no new file.
enum class TempResult {
    InPlace = 1,
    Failed,
    ReadOnly, // this process may not write the file: it is not to be replaced
};

enum class BackupResult {
    Done,    // a whole copy is on the disk under the name
    Taken,   // the name was taken meanwhile: nothing made
    Changed, // the file is not the version read: nothing made
    Failed,  // nothing made
};

// What a name in a folder bears (listFolder), the name itself looked at,
// never what a link leads to.
enum : unsigned {
    LISTED_OTHER = 0,   // a link, FIFO, socket, device
    LISTED_FILE = 1,    // a regular file
    LISTED_FOLDER = 2,  // a folder
    LISTED_UNKNOWN = 3, // could not be had (a listing that does not say, in a folder
                        // that may not be entered): the system's reason is set meanwhile
};
typedef void (*ListedEach)(const char *name, unsigned kind, void *context);

struct FileOps {
    // Opens a regular file for reading with no sharing; a missing file in a
    // writable folder is created empty (never through a link). Anything
    // else (a folder, FIFO, socket or device) fails at once, never waiting
    // for a writer. Null on failure.
    FileHandle (*openForRead)(const char *path);
    // Opens an existing regular file for reading and writing with no
    // sharing, its length and content kept. Null too when opening it for
    // writing put a copy in its place (a lower layer of an overlay file
    // system): the copy is a file of its own, without the other names.
    // A file a walk found, named through its folder's hold, is opened as
    // openFound opens it: never through a link, never a FIFO or device.
    FileHandle (*openForWrite)(const char *path);
    // The file's size in bytes; 0 when it cannot be had.
    int (*size)(FileHandle file, uint64_t *size);
    // The open file's stamp; 0 when it cannot be had.
    int (*stamp)(FileHandle file, FileStamp *stamp);
    // The stamp of the file a path names, through links; 0 when there is
    // none (a missing file) or it cannot be had.
    int (*stampPath)(const char *path, FileStamp *stamp);
    // The stamp of what bears the name itself, a link not followed; 0 when
    // it is no regular file or it cannot be had.
    int (*stampName)(const char *path, FileStamp *stamp);
    // Reads up to `size` bytes from the current position; `*got` receives
    // the number read. 0 on an error.
    int (*read)(FileHandle file, void *buffer, uint32_t size, uint32_t *got);
    // Writes `size` bytes at `offset`; `*written` receives the number
    // written. 0 on an error.
    int (*writeAt)(FileHandle file, uint64_t offset, const void *data, uint32_t size,
                   uint32_t *written);
    // Sets the file's length, extending (with the space reserved, where the
    // platform can) or cutting it.
    int (*setLength)(FileHandle file, uint64_t length);
    // Puts the file's content and attributes on the disk; a file opened
    // for writing first gets back what the writes cleared (set-id bits,
    // file capabilities), where this process may give it.
    int (*flush)(FileHandle file);
    int (*close)(FileHandle file);
    // Attributes of a path, through links (FILE_ATTRIBUTE_*); 0 when they
    // cannot be had.
    int (*attributes)(const char *path, unsigned *attributes);
    // Whether anything at all bears the name: a file, a folder, or a link,
    // even one that leads nowhere.
    int (*nameTaken)(const char *path);
    // Creates `path` for reading and writing, exclusively and never through
    // a link, readable by this process's user alone. Null when the name is
    // taken or it cannot be made.
    FileHandle (*createNew)(const char *path);
    // Opens for reading a file this process made with createNew and nobody
    // else may have touched: a regular file with one name, not a link, and
    // (where the platform says who owns a file) this user's own and private
    // to it. Null for anything else.
    FileHandle (*openPrivate)(const char *path);
    // Opens for reading a regular file that has this one name and is not
    // reached through a link (a backup to put back, say). Null otherwise.
    FileHandle (*openSingle)(const char *path);
    // Creates a new file beside the file at `path` (beside its target, for a
    // link) for its next content, exclusively and never through a link, with
    // the file's owner, group, permissions and attributes, and writes its
    // name into `tempPath` (`tempSize` bytes). Null, with `*why` set, when it
    // cannot: TempResult::InPlace when a new file could not be made to stand for
    // the old one (a second hard link, an owner this process cannot give, a
    // folder it cannot write in, where the journal and any backup cannot be
    // made either, so that the file then fails with their boxes),
    // TempResult::ReadOnly when this process may not write the file (as an open
    // for writing would be refused: no write permission for it, immutable,
    // append-only), TempResult::Failed otherwise. What a write would clear (set-id
    // bits, file capabilities) is given by prepareNewFile, once the content is in.
    FileHandle (*createTemp)(const char *path, char *tempPath, size_t tempSize, TempResult *why);
    // The steps of a swap (processing/swap.h puts them together, once for
    // every platform). The file a path names for a swap: the path, or the
    // file its last part leads to where that is a link, into `out`
    // (`outSize` bytes). 0 when it cannot be had.
    int (*swapTarget)(const char *path, char *out, size_t outSize);
    // Gives the new file `tempPath` from createTemp, written and closed,
    // what it may get from the old file `path` (the version `expected`) only
    // now that its content is in, just before it takes that file's place:
    // ReplaceResult::Done when it has it, ReplaceResult::InPlace when it
    // cannot be given, ReplaceResult::Failed otherwise. `held` is what
    // keepLock gave for the new file (null for none), which carries what
    // createTemp kept for this moment; without it a file that waited for
    // something is refused. Where swapWays has SWAP_PREPARE_LOOKS, first
    // ReplaceResult::Changed when `path` itself (a link not followed) is no
    // plain file of the version `expected`, ReplaceResult::InPlace when it
    // has another name.
    ReplaceResult (*prepareNewFile)(FileHandle held, const char *tempPath, const char *path,
                                    const FileStamp *expected);
    // Gives the file `existing` names (not through a link) the second name
    // `newName`, only a free one.
    NameResult (*linkName)(const char *existing, const char *newName);
    // Exchanges what the two names bear, in one step.
    NameResult (*exchangeNames)(const char *a, const char *b);
    // Gives what `from` bears the name `to` in one step: with `over`, in
    // place of what `to` bears, else only a free name. 0 when it cannot.
    int (*moveName)(const char *from, const char *to, int over);
    // Sets the work mark (readWork) on what a name bears, not through a
    // link. 0 when it cannot, -1 where the platform keeps no such marks.
    int (*markName)(const char *path, const char *value);
    // How this platform's swap goes (SWAP_* flags).
    unsigned (*swapWays)(void);
    // Copies the file at `path`, provided it is still the version
    // `expected`, to a new file `backupPath`, made exclusively and never
    // through a link, with its owner, group, permissions, attributes and
    // times where they can be kept (never readable by more people than the
    // file, never with set-id bits it cannot own). The copy is whole on the
    // disk before it bears the name.
    BackupResult (*copyBackup)(const char *path, const char *backupPath, const FileStamp *expected);
    // Removes the name; 0 when it cannot.
    int (*remove)(const char *path);
    // Puts the folder entry of `path` (a creation, a removal) on the disk.
    int (*flushFolder)(const char *path);
    // A read-only view of the file's first `size` bytes (its whole content),
    // so that a file can be looked at without reading it into memory. 0 when
    // the platform cannot map it (an empty file, too large for the address
    // space, a file system without mappings); that is no error, the caller
    // reads the file instead. The view leaves the file position alone.
    int (*mapForRead)(FileHandle file, uint64_t size, const void **view);
    // Gives back a view from mapForRead; `size` as given to it.
    void (*unmap)(const void *view, uint64_t size);
    // Takes the lock of an open file of ours without waiting, held until
    // the file is closed, so that another run can tell a file in use from
    // one a stopped run left. 0 when another process holds it, or it
    // cannot be had.
    int (*tryLock)(FileHandle file);
    // Sets the mark on the file, a short text that stays with the file
    // whatever name it is reached by (null removes it). 0 when it cannot
    // be set (a file system that keeps no such marks), -1 where the
    // platform keeps none at all.
    int (*mark)(FileHandle file, const char *value);
    // The mark of the file a path names, into `value` (`size` bytes, NUL
    // ended); 0 when it has none or the platform keeps none.
    int (*readMark)(const char *path, char *value, size_t size);
    // Whether `path` names a regular file (not through a link) that the
    // owner of the file `ownerOf` or this process's user owns and, with
    // `alone`, that no other user may write, so that its bytes are theirs.
    int (*ownedSafely)(const char *path, const char *ownerOf, int alone);
    // When the file a name bears (not through a link) was made, in the
    // unit of FileStamp's times; 0 when the platform does not say.
    int (*bornAt)(const char *path, int64_t *born);
    // Removes the name of a file of ours that this process holds open as
    // `file` (by `path`), so that no other process opens it between the
    // close and the removal; its lock goes with the close. 0 when it cannot.
    int (*removeOpen)(FileHandle file, const char *path);
    // Holds the folder `path` names, following no link in any part of it
    // after its first `from` bytes (the folder a walk was given, which is
    // taken as it is), and writes into `out` (`outSize` bytes) a path that
    // names that very folder while the hold lasts, whatever is renamed or
    // linked meanwhile. Null when a link, or anything but a folder, is met.
    FileHandle (*holdFolder)(const char *path, size_t from, char *out, size_t outSize);
    void (*releaseFolder)(FileHandle hold);
    // Makes sure that writing the file's first `length` bytes (over its old
    // content and past its end) cannot run out of space half way: blocks
    // allocated, and those shared with another file (a reflinked copy) made
    // its own, the length and content kept. Where the file system cannot
    // set space aside for overwriting (one that writes every block anew),
    // its free space must hold it. 0, with the content and length as they
    // were, when the space is not there; 1 where the platform cannot tell.
    // Given the larger of the old and the new length, it covers putting
    // the old content back too.
    int (*reserve)(FileHandle file, uint64_t length);
    // `path` with its last part as the file system spells the file's name
    // (Windows: the long name for an 8.3 one, no trailing dots or spaces,
    // the case it was made with), into `out` (`outSize` bytes), so that our
    // own names made from it are the ones every spelling of the file finds.
    // A missing file keeps the name the file system would give it. 0 when
    // it does not fit or has no exact form in the system's code page.
    int (*realName)(const char *path, char *out, size_t outSize);
    // Puts on the disk, at once, the content of the files at `files`
    // (`fileCount` of them, new files of the caller's own), with the names
    // made on their file systems before (a backup's link), and the entries
    // of `names` (`nameCount` of them) in their folders: the way that costs
    // least for many (one flush of each file system they are on, where the
    // platform has one). 0 when any of it failed.
    int (*flushTogether)(const char *const *files, size_t fileCount, const char *const *names,
                         size_t nameCount);
    // A note on the file a name bears (not through a link), kept with it
    // whatever name it is later reached by: set (null removes it), and read
    // into `value` (`size` bytes, NUL ended). 0 when there is none or the
    // platform keeps none.
    int (*setNote)(const char *path, const char *value);
    int (*readNote)(const char *path, char *value, size_t size);
    // Gives the file `to` the access and modification times of `from`.
    int (*copyTimes)(const char *from, const char *to);
    // A working file of ours (createTemp's new file, copyBackup's copy on
    // its way) is locked and then marked as it is made, with a text that
    // names it and, for new content, the file it is to replace
    // (WorkMarkText of ownnames.h), so that a later run removes only what a
    // stopped run of ours made. The mark of what a name bears (not through
    // a link) into `value` (`size` bytes, NUL ended): 1 when it has one, 0
    // when not, -1 where the platform keeps no such marks at all.
    int (*readWork)(const char *path, char *value, size_t size);
    // Takes that mark off a file this process holds open.
    int (*unmarkWork)(FileHandle file);
    // A second handle on the open file `file` that keeps its lock when
    // `file` is closed, so that a new file's lock lasts through its swap;
    // closed with close. Null where the platform cannot rename or flush a
    // file while a handle holds it.
    FileHandle (*keepLock)(FileHandle file);
    // Opens for reading the file a walk found at `path` (through a folder's
    // hold), only while that name bears a regular file, and (with `found`)
    // the very file of that identity: never through a link, never waiting
    // for a writer, never creating, and never opening a FIFO or device at
    // all where the platform can look first. With `exclusive`, with no
    // sharing, as openForRead; else shared, to look at it. Null otherwise.
    FileHandle (*openFound)(const char *path, const FileStamp *found, int exclusive);
    // Gives `each` every name in the folder `path` (none for . and ..), in
    // the order the file system keeps them, with what it bears (LISTED_*).
    // A name with no exact form in the system's code page comes in the
    // form FromFilesystemPath gives it ('?' for what has none), which names
    // no file: never as a look-alike, another file's name. 0, with the
    // system's reason, when the folder cannot be listed to its end (after
    // the names read until then).
    int (*listFolder)(const char *path, ListedEach each, void *context);
};

extern const FileOps g_nativeFileOps; // the backend's own
int NativeListFolder(const char *path, ListedEach each, void *context); // its listFolder
extern const FileOps *g_fileOps;      // what the programs hand down

inline int GetPathAttributes(const char *path, unsigned *attributes) {
    return g_fileOps->attributes(path, attributes);
}
inline int PathExists(const char *path) {
    unsigned attributes;
    return GetPathAttributes(path, &attributes);
}

// Runs `look` over a view from mapForRead and returns its result, or -1
// when reading the view's pages faulted (another program cut the file
// short, or the disk failed) where the platform can catch that; the
// caller then reads the file the ordinary way and finds out what is wrong.
typedef int (*ViewLook)(const char *text, size_t length, void *context);
int LookAtView(const void *view, uint64_t size, ViewLook look, void *context);
