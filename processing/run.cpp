#include "processing/run.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "engine/engine.h"

const char kTooManyRulesText[] = "このサーバーのルール数は上限の 20 を超えています。\r\n"
                                 "置換作業は行われませんでした。";

const char kJournalSuffix[] = ".sivrane-undo";

namespace {

const char kOpenFailed[] = "FName\r\nCreateFile 関数が失敗しました";
const char kNoMemory[] = "FName\r\nメモリの確保に失敗しました";
const char kCloseFailed[] = "FName\r\nError CloseHandle";
const char kCutNoMemory[] = "FName\r\n置換中にメモリの確保に失敗しました";
const char kBackupFailed[] = "FName\r\nバックアップファイル作成に失敗しました。\r\n"
                             "バックアップファイルは作成されませんでした。";
const char kBackupNotReplaced[] = "FName\r\nバックアップファイル作成に失敗したため、\r\n"
                                  "置換作業は行われませんでした。";
const char kWriteCloseFailed[] = "Error CloseHandle";
const char kPathTooLong[] = "FName\r\nファイルパスが長すぎるため、\r\n処理できませんでした。";
const char kBadSize[] = "FName\r\nファイルサイズを取得できないか、4GB 以上のため、\r\n"
                        "処理できませんでした。";
const char kReadFailed[] = "FName\r\nファイルの読み込みに失敗したため、\r\n"
                           "置換作業は行われませんでした。";
const char kWriteFailed[] = "FName\r\nファイルの書き込みに失敗しました。\r\n"
                            "ファイルは元のままです。";
const char kWriteDamaged[] = "FName\r\nファイルの書き込みに失敗し、\r\n"
                             "元の内容に戻すこともできませんでした。";
const char kChanged[] = "FName\r\n読み込んだ後にファイルが変更されたため、\r\n"
                        "置換作業は行われませんでした。";
const char kTooManyRegions[] = "FName\r\n置換回数が多すぎて記録できないため、\r\n"
                               "置換作業は行われませんでした。";

// Bytes moved by one call of the file operations, and so how often a
// long write looks for a request to stop.
const uint32_t kChunk = 1u << 24;

// Room for the name of a new file beside a listed one.
const size_t kTempPathBuffer = 4096;

// A journal: the old content, then this trailer. A journal cut short by a
// crash has no valid trailer, and then the file was never touched.
const char kJournalMagic[8] = {'S', 'I', 'V', 'U', 'N', 'D', 'O', '1'};
const size_t kTrailer = 24; // magic, length, checksum

// FNV-1a, 64 bits: enough to tell a whole journal from a torn one.
struct Checksum {
    uint64_t value = 14695981039346656037ull;
    void Add(const char *data, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            value ^= static_cast<unsigned char>(data[i]);
            value *= 1099511628211ull;
        }
    }
};

void PutLittleEndian(char *at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLittleEndian(const char *at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

bool Cancelled(const RunRequest &request) { return request.cancel && request.cancel->load(); }

// What writing a file back needs: the request's services and choices, the
// file, and the version of it that was read.
struct WriteJob {
    const RunRequest &request;
    const std::string &path;
    const FileStamp &stamp;
    std::string *backupMade; // the backup's name, once made
};

// What one file's turn needs: the request's services and rules, the sink
// that hears about it, and the version of the file that was read.
struct FileTurn {
    const RunRequest &request;
    RunSink &sink;
    size_t index;
    const std::string &path;
    FileStamp stamp = {};

    void Error(const char *text) { sink.OnError(index, path, text); }
};

int32_t RuleCount(const RunRequest &request) { return request.rules ? request.rules->count : 0; }

enum ReadResult { READ_FAILED, READ_CONTENT, READ_NO_REGION, READ_CUT };

// What a file's turn comes to, once its content was cut.
struct Outcome {
    uint64_t count = 0;
    int writeBack = WRITE_BACK_DONE; // or the write-back's failure
    const char *errorText = nullptr;
    bool written = false;
    std::string backupMade;
    std::string before, after; // with reportChanges
};

// The first rule (from 1) that finds a region in the file's bytes, or 0;
// `context` points to the rule table.
int FirstRuleWithRegion(const char *text, size_t length, void *context) {
    const RuleTable *rules = static_cast<const RuleTable *>(context);
    for (int32_t k = 0; rules && k < rules->count; ++k) {
        const CutRule &rule = rules->rules[k];
        if (rule.start[0] && rule.end[0] && HasRegion(text, length, rule.start, rule.end))
            return static_cast<int>(k) + 1;
    }
    return 0;
}

// Copies `length` bytes of a view into a new content block with a NUL
// after them; false when no memory could be had.
bool CopyIntoBlock(const RunRequest &request, const char *data, size_t length,
                   ContentBlock *content) {
    char *block = length < SIZE_MAX
                      ? static_cast<char *>(request.memory->allocate(length + 1))
                      : nullptr;
    if (!block)
        return false;
    memcpy(block, data, length);
    block[length] = '\0';
    *content = {block, length + 1, request.memory};
    return true;
}

bool StreamFile(FileTurn &turn, const char *view, uint64_t size, int rule, Outcome *outcome,
                ContentBlock *content, int *read);

// Reads the whole file into a new content block of size + 1 bytes, the
// last one a NUL, and notes the version read. A file that can be mapped is
// looked at in place first: when no rule finds a region in it, it is not
// read at all and its content is not needed (READ_NO_REGION); when one
// does, the file is cut from its view into its new file and written back
// (READ_CUT, with the outcome), and it is never read into fresh memory
// either. READ_FAILED (after an error) when anything falls short.
int ReadContent(FileTurn &turn, ContentBlock *content, Outcome *outcome) {
    const FileOps *files = turn.request.files;
    const BlockAllocator *memory = turn.request.memory;
    const char *path = turn.path.c_str();
    // A run that changes nothing creates nothing either: a missing file is
    // taken for the empty file the run would make of it.
    if (turn.request.dryRun && !files->nameTaken(path))
        return READ_NO_REGION;
    FileHandle file = files->openForRead(path);
    if (!file) {
        turn.Error(kOpenFailed);
        return READ_FAILED;
    }
    uint64_t size = 0;
    if (!files->size(file, &size) || size > UINT32_MAX || !files->stamp(file, &turn.stamp)) {
        files->close(file);
        turn.Error(kBadSize);
        return READ_FAILED;
    }
    const void *view = nullptr;
    if (files->mapForRead(file, size, &view)) {
        // A fault while looking (-1) sends the file down the ordinary way,
        // whose read then reports what went wrong.
        int found = LookAtView(view, size, FirstRuleWithRegion,
                               const_cast<RuleTable *>(turn.request.rules));
        if (found >= 0) {
            if (!files->close(file)) {
                files->unmap(view, size);
                turn.Error(kCloseFailed);
                return READ_FAILED;
            }
            int read = READ_NO_REGION;
            if (found > 0)
                StreamFile(turn, static_cast<const char *>(view), size, found - 1, outcome,
                           content, &read);
            files->unmap(view, size);
            return read;
        }
        files->unmap(view, size);
    }
    char *block = size < SIZE_MAX
                      ? static_cast<char *>(memory->allocate(static_cast<size_t>(size) + 1))
                      : nullptr;
    if (!block) {
        turn.Error(kNoMemory);
        files->close(file);
        return READ_FAILED;
    }
    uint32_t got = 0;
    int readOk = files->read(file, block, static_cast<uint32_t>(size), &got) && got == size;
    int closeOk = files->close(file);
    if (!readOk || !closeOk) {
        turn.Error(readOk ? kCloseFailed : kReadFailed);
        memory->release(block);
        return READ_FAILED;
    }
    block[size] = '\0';
    content->data = block;
    content->size = static_cast<size_t>(size) + 1;
    content->allocator = memory;
    return READ_CONTENT;
}

// Applies the request's rules in order, adding their regions to `*count`;
// 0 when one of them ran out of memory (the later ones still run).
int ApplyRules(const RunRequest &request, ContentBlock *content, uint64_t *count) {
    int ok = 1;
    for (int32_t k = 0; k < RuleCount(request); ++k) {
        const CutRule &rule = request.rules->rules[k];
        if (!rule.start[0] || !rule.end[0])
            continue;
        size_t replaced = 0;
        if (!CutRegions(content, rule.start, rule.end, rule.replacement, &replaced))
            ok = 0;
        *count += replaced;
    }
    return ok;
}

// Writes `length` bytes at `offset`, a chunk at a time. With `request`,
// stops when it asks to (*cancelled set). 1 when everything was written.
int WriteAll(const FileOps *files, FileHandle file, uint64_t offset, const char *data,
             size_t length, const RunRequest *request = nullptr, bool *cancelled = nullptr) {
    for (size_t done = 0; done < length;) {
        if (request && Cancelled(*request)) {
            *cancelled = true;
            return 0;
        }
        uint32_t part = length - done < kChunk ? static_cast<uint32_t>(length - done) : kChunk;
        uint32_t written = 0;
        if (!files->writeAt(file, offset + done, data + done, part, &written) || written != part)
            return 0;
        done += part;
    }
    return 1;
}

// Copies everything `from` still holds into `to` from `offset` on, through
// a buffer of the run's own, adding it to `*sum` when given. `*copied`
// receives the number of bytes.
int CopyRest(const RunRequest &request, FileHandle from, FileHandle to, uint64_t offset,
             uint64_t *copied, Checksum *sum = nullptr) {
    const size_t bufferSize = 1 << 20;
    char *buffer = static_cast<char *>(request.memory->allocate(bufferSize));
    if (!buffer)
        return 0;
    int ok = 1;
    *copied = 0;
    for (;;) {
        uint32_t got = 0;
        if (!request.files->read(from, buffer, bufferSize, &got)) {
            ok = 0;
            break;
        }
        if (got == 0)
            break;
        if (sum)
            sum->Add(buffer, got);
        if (!WriteAll(request.files, to, offset + *copied, buffer, got)) {
            ok = 0;
            break;
        }
        *copied += got;
    }
    request.memory->release(buffer);
    return ok;
}

std::string JournalPath(const std::string &path) { return path + kJournalSuffix; }

// Reads the journal at `journalPath` through and checks it; 1 when it is
// whole, with the old content's length in `*length`.
int JournalIsWhole(const RunRequest &request, const std::string &journalPath, uint64_t *length) {
    const FileOps *files = request.files;
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return 0;
    uint64_t size = 0;
    int whole = 0;
    char *buffer = static_cast<char *>(request.memory->allocate(1 << 20));
    if (buffer && files->size(journal, &size) && size >= kTrailer) {
        uint64_t content = size - kTrailer, seen = 0;
        Checksum sum;
        int ok = 1;
        while (ok && seen < content) {
            uint64_t want = content - seen < (1u << 20) ? content - seen : (1u << 20);
            uint32_t got = 0;
            ok = files->read(journal, buffer, static_cast<uint32_t>(want), &got) && got == want;
            sum.Add(buffer, got);
            seen += got;
        }
        uint32_t got = 0;
        if (ok && files->read(journal, buffer, kTrailer, &got) && got == kTrailer &&
            memcmp(buffer, kJournalMagic, 8) == 0 && GetLittleEndian(buffer + 8) == content &&
            GetLittleEndian(buffer + 16) == sum.value) {
            whole = 1;
            *length = content;
        }
    }
    if (buffer)
        request.memory->release(buffer);
    files->close(journal);
    return whole;
}

// Puts the old content of a whole journal back into the open `file`.
int RestoreFromJournal(const RunRequest &request, const std::string &journalPath,
                       FileHandle file, uint64_t length) {
    const FileOps *files = request.files;
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return 0;
    uint64_t copied = 0;
    int ok = CopyRest(request, journal, file, 0, &copied) && copied >= length &&
             files->setLength(file, length) && files->flush(file);
    files->close(journal);
    return ok;
}

// A journal of ours beside the file means that an earlier run was stopped
// while it wrote the file in place. A whole one holds the file's old
// content, which goes back first; one cut short was made before the file
// was touched and goes. Anything else under that name is left alone.
// True when old content was put back.
bool RecoverFromJournal(const RunRequest &request, const std::string &path) {
    const FileOps *files = request.files;
    std::string journalPath = JournalPath(path);
    if (!files->nameTaken(journalPath.c_str()))
        return false;
    FileHandle journal = files->openPrivate(journalPath.c_str());
    if (!journal)
        return false;
    files->close(journal);
    uint64_t length = 0;
    bool recovered = false;
    if (JournalIsWhole(request, journalPath, &length)) {
        FileHandle file = files->openForWrite(path.c_str());
        if (!file)
            return false; // the journal stays for the next try
        int restored = RestoreFromJournal(request, journalPath, file, length);
        int closed = files->close(file);
        if (!restored || !closed)
            return false;
        recovered = true;
    }
    files->remove(journalPath.c_str());
    files->flushFolder(journalPath.c_str());
    return recovered;
}

// The outcomes of the ways of writing back, beyond those of run.h.
enum { WRITE_IN_PLACE = 1 };

// Backs the file up by a copy under the first free name.
int BackUpByCopy(const WriteJob &turn) {
    const FileOps *files = turn.request.files;
    for (int tries = 0; tries < 100; ++tries) {
        char backupPath[PATH_BUFFER];
        if (!ChooseBackupName(files, turn.path.c_str(), backupPath))
            return WRITE_BACK_BACKUP_FAILED;
        switch (files->copyBackup(turn.path.c_str(), backupPath, &turn.stamp)) {
        case BACKUP_DONE:
            *turn.backupMade = backupPath;
            return WRITE_BACK_DONE;
        case BACKUP_TAKEN:
            continue;
        case BACKUP_CHANGED:
            return WRITE_BACK_CHANGED;
        default:
            return WRITE_BACK_BACKUP_FAILED;
        }
    }
    return WRITE_BACK_BACKUP_FAILED;
}

// Puts the new file `tempPath` (open as `temp`, its content written) in
// the file's place in one step, keeping the old one as the backup
// `backupPath` (chosen free beforehand) when asked. The new file goes
// whatever happens, but for WRITE_IN_PLACE (something it would lose came to
// the file meanwhile), when it stays for the caller.
int CommitReplacement(const WriteJob &turn, FileHandle temp, const char *tempPath, bool backup,
                      char *backupPath, const char **errorText) {
    const FileOps *files = turn.request.files;
    const char *path = turn.path.c_str();
    int flushed = files->flush(temp);
    // A close that fails after the content is on the disk loses nothing.
    int closed = files->close(temp);
    auto drop = [&](int result) {
        files->remove(tempPath);
        return result;
    };
    if (!flushed) {
        *errorText = kWriteFailed;
        return drop(WRITE_BACK_FAILED);
    }
    for (int tries = 0; tries < 100; ++tries) {
        switch (files->replace(tempPath, path, &turn.stamp, backup ? backupPath : nullptr)) {
        case REPLACE_DONE:
            if (backup)
                *turn.backupMade = backupPath;
            return closed ? WRITE_BACK_DONE : WRITE_BACK_CLOSE_FAILED;
        case REPLACE_CHANGED:
            return drop(WRITE_BACK_CHANGED);
        case REPLACE_IN_PLACE:
            return WRITE_IN_PLACE;
        case REPLACE_BACKUP_TAKEN:
            if (!ChooseBackupName(files, path, backupPath))
                return drop(WRITE_BACK_BACKUP_FAILED);
            continue;
        case REPLACE_BACKUP_COPY: {
            int result = BackUpByCopy(turn);
            if (result != WRITE_BACK_DONE)
                return drop(result);
            backup = false;
            continue;
        }
        default:
            *errorText = kWriteFailed;
            return drop(WRITE_BACK_FAILED);
        }
    }
    return drop(WRITE_BACK_BACKUP_FAILED);
}

// A new file beside the old one for its new content, once a backup name
// is known to fit (none is worth writing otherwise). WRITE_IN_PLACE when a
// new file would lose what the file has.
int StartReplacement(const WriteJob &turn, bool backup, char *backupPath, char *tempPath,
                     FileHandle *temp, const char **errorText) {
    const FileOps *files = turn.request.files;
    const char *path = turn.path.c_str();
    if (backup && !ChooseBackupName(files, path, backupPath))
        return WRITE_BACK_BACKUP_FAILED;
    int why = 0;
    *temp = files->createTemp(path, tempPath, kTempPathBuffer, &why);
    if (*temp)
        return WRITE_BACK_DONE;
    if (why == TEMP_IN_PLACE)
        return WRITE_IN_PLACE;
    *errorText = kWriteFailed;
    return WRITE_BACK_FAILED;
}

// The usual way: the new content in a new file beside the old one, which
// then takes its place in one step. WRITE_IN_PLACE when that would lose
// something the file has.
int WriteByReplacing(const WriteJob &turn, const char *data, size_t length, bool backup,
                     const char **errorText) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    char backupPath[PATH_BUFFER];
    char tempPath[kTempPathBuffer];
    FileHandle temp = nullptr;
    int started = StartReplacement(turn, backup, backupPath, tempPath, &temp, errorText);
    if (started != WRITE_BACK_DONE)
        return started;
    bool cancelled = false;
    if (!WriteAll(files, temp, 0, data, length, &request, &cancelled)) {
        files->close(temp);
        files->remove(tempPath);
        if (cancelled)
            return WRITE_BACK_CANCELLED;
        *errorText = kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    int result = CommitReplacement(turn, temp, tempPath, backup, backupPath, errorText);
    if (result == WRITE_IN_PLACE)
        files->remove(tempPath);
    return result;
}

// Copies the old content of the file, still the version read, into a new
// journal; WRITE_BACK_DONE when the journal is whole on the disk.
int WriteJournal(const WriteJob &turn, const std::string &journalPath) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    FileHandle journal = files->createNew(journalPath.c_str());
    if (!journal)
        return WRITE_BACK_FAILED;
    int result = WRITE_BACK_FAILED;
    FileHandle file = files->openForRead(turn.path.c_str());
    FileStamp now;
    uint64_t copied = 0;
    Checksum sum;
    if (file && files->stamp(file, &now)) {
        if (!SameVersion(now, turn.stamp))
            result = WRITE_BACK_CHANGED;
        else if (CopyRest(request, file, journal, 0, &copied, &sum) && copied == turn.stamp.size)
            result = WRITE_BACK_DONE;
    }
    if (file)
        files->close(file);
    char trailer[kTrailer];
    memcpy(trailer, kJournalMagic, 8);
    PutLittleEndian(trailer + 8, copied);
    PutLittleEndian(trailer + 16, sum.value);
    if (result == WRITE_BACK_DONE &&
        !(WriteAll(files, journal, copied, trailer, kTrailer) && files->flush(journal)))
        result = WRITE_BACK_FAILED;
    if (!files->close(journal) && result == WRITE_BACK_DONE)
        result = WRITE_BACK_FAILED;
    if (result == WRITE_BACK_DONE && !files->flushFolder(journalPath.c_str()))
        result = WRITE_BACK_FAILED;
    if (result != WRITE_BACK_DONE)
        files->remove(journalPath.c_str());
    return result;
}

// Where a new file cannot stand for the old one, the new content goes into
// the file itself, with the old content kept in a journal beside it until
// the new one is whole on the disk (a later run puts it back, should this
// one be stopped half way).
int WriteInPlace(const WriteJob &turn, const char *data, size_t length, bool backup,
                 const char **errorText) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    if (backup) {
        int result = BackUpByCopy(turn);
        if (result != WRITE_BACK_DONE)
            return result;
    }
    *errorText = kWriteFailed;
    std::string journalPath = JournalPath(turn.path);
    int journaled = WriteJournal(turn, journalPath);
    if (journaled != WRITE_BACK_DONE)
        return journaled;
    auto dropJournal = [&] {
        files->remove(journalPath.c_str());
        files->flushFolder(journalPath.c_str());
    };
    FileHandle file = files->openForWrite(turn.path.c_str());
    FileStamp now;
    if (!file || !files->stamp(file, &now) || !SameVersion(now, turn.stamp)) {
        int changed = file != nullptr;
        if (file)
            files->close(file);
        dropJournal();
        return changed ? WRITE_BACK_CHANGED : WRITE_BACK_FAILED;
    }
    // Growing first reserves the space, so a full disk is found before any
    // old byte is overwritten.
    int ok = (length <= now.size || files->setLength(file, length)) &&
             WriteAll(files, file, 0, data, length) && files->setLength(file, length) &&
             files->flush(file);
    if (!ok) {
        int restored = RestoreFromJournal(request, journalPath, file, turn.stamp.size);
        files->close(file);
        if (!restored) {
            *errorText = kWriteDamaged; // the journal stays, for the next run
            return WRITE_BACK_FAILED;
        }
        dropJournal();
        return WRITE_BACK_FAILED;
    }
    int closed = files->close(file);
    dropJournal();
    return closed ? WRITE_BACK_DONE : WRITE_BACK_CLOSE_FAILED;
}

// The pieces of a cut on their way into the file's new content: written to
// the new file through a buffer of the run's own (a long piece straight
// from where it lies), and kept too where they are needed in memory.
struct Outlet {
    const RunRequest *request;
    FileHandle file = nullptr; // none in a dry run
    char *buffer = nullptr;
    size_t used = 0;
    uint64_t length = 0;         // bytes taken so far
    std::string *kept = nullptr; // all of them, when asked
    bool cancelled = false;
};

const size_t kOutletBuffer = 1 << 20;

int FlushOutlet(Outlet *out) {
    if (!out->file || out->used == 0)
        return 1;
    bool cancelled = false;
    int ok = WriteAll(out->request->files, out->file, out->length - out->used, out->buffer,
                      out->used, out->request, &cancelled);
    out->cancelled = out->cancelled || cancelled;
    out->used = 0;
    return ok;
}

int TakePiece(const char *piece, size_t length, void *context) {
    Outlet *out = static_cast<Outlet *>(context);
    if (out->kept)
        out->kept->append(piece, length);
    if (!out->file) {
        out->length += length;
        return 1;
    }
    if (length >= kOutletBuffer) {
        if (!FlushOutlet(out))
            return 0;
        bool cancelled = false;
        int ok = WriteAll(out->request->files, out->file, out->length, piece, length,
                          out->request, &cancelled);
        out->cancelled = out->cancelled || cancelled;
        out->length += length;
        return ok;
    }
    if (out->used + length > kOutletBuffer && !FlushOutlet(out))
        return 0;
    memcpy(out->buffer + out->used, piece, length);
    out->used += length;
    out->length += length;
    return 1;
}

struct ViewCut {
    const CutRule *rule;
    Outlet *outlet;
    size_t replaced = 0;
};

int CutView(const char *text, size_t length, void *context) {
    ViewCut *cut = static_cast<ViewCut *>(context);
    return CutRegionsInto(text, length, cut->rule->start, cut->rule->end, cut->rule->replacement,
                          TakePiece, cut->outlet, &cut->replaced);
}

// Applies the rules after `rule` to the new content so far, which `kept`
// holds or the new file of `out`, and puts their result in its place,
// adding their regions to `*count`. 1, or 0 (after an error) when memory
// ran out, or -1 when the new content could not be written.
int ApplyLaterRules(FileTurn &turn, int rule, Outlet *out, std::string *kept,
                     uint64_t *count) {
    const RunRequest &request = turn.request;
    RuleTable later;
    later.count = 0;
    for (int32_t k = rule + 1; k < RuleCount(request); ++k)
        if (request.rules->rules[k].start[0] && request.rules->rules[k].end[0])
            later.rules[later.count++] = request.rules->rules[k];
    if (later.count == 0)
        return 1;
    RunRequest rest = request;
    rest.rules = &later;
    // Most often no later rule finds anything: a look at the new content
    // tells, and nothing needs reading.
    ContentBlock content;
    bool copied = false;
    if (kept) {
        if (!FirstRuleWithRegion(kept->data(), kept->size(), &later))
            return 1;
        copied = CopyIntoBlock(request, kept->data(), kept->size(), &content);
    } else {
        const void *view = nullptr;
        if (out->length > 0 && request.files->mapForRead(out->file, out->length, &view)) {
            const char *text = static_cast<const char *>(view);
            size_t length = static_cast<size_t>(out->length);
            bool found = FirstRuleWithRegion(text, length, &later) != 0;
            copied = found && CopyIntoBlock(request, text, length, &content);
            request.files->unmap(view, out->length);
            if (!found)
                return 1;
        } else if (out->length < UINT32_MAX) {
            size_t length = static_cast<size_t>(out->length);
            char *block = static_cast<char *>(request.memory->allocate(length + 1));
            uint32_t got = 0;
            copied = block &&
                     request.files->read(out->file, block, static_cast<uint32_t>(length), &got) &&
                     got == length;
            if (copied) {
                block[length] = '\0';
                content = {block, length + 1, request.memory};
            } else if (block) {
                request.memory->release(block);
            }
        }
    }
    if (!copied) {
        turn.Error(kNoMemory);
        return 0;
    }
    uint64_t more = 0;
    if (!ApplyRules(rest, &content, &more)) {
        turn.Error(kCutNoMemory);
        request.memory->release(content.data);
        return 0;
    }
    bool ok = true;
    if (more > 0) {
        size_t length = content.size - 1;
        if (kept)
            kept->assign(content.data, length);
        if (out->file)
            ok = WriteAll(request.files, out->file, 0, content.data, length, &request,
                          &out->cancelled) &&
                 request.files->setLength(out->file, length);
        out->length = length;
        *count += more;
    }
    request.memory->release(content.data);
    return ok ? 1 : -1;
}

// The file's content cut from its view straight into its new file (with
// the first rule that finds a region, then the later ones), then put in
// the file's place: no copy of the file in fresh memory. False, with
// `*read` READ_CONTENT and the view copied into `content`, when the file
// must be written in place, which goes the ordinary way. Otherwise `*read`
// is READ_CUT with the outcome, or READ_FAILED after an error.
bool StreamFile(FileTurn &turn, const char *view, uint64_t size, int rule, Outcome *outcome,
                ContentBlock *content, int *read) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    std::string made;
    WriteJob job = {request, turn.path, turn.stamp, &made};
    char backupPath[PATH_BUFFER];
    char tempPath[kTempPathBuffer];
    Outlet out;
    out.request = &request;
    *read = READ_FAILED;
    if (!request.dryRun) {
        const char *errorText = kWriteFailed;
        int started =
            StartReplacement(job, request.backup, backupPath, tempPath, &out.file, &errorText);
        if (started == WRITE_IN_PLACE) {
            if (!CopyIntoBlock(request, view, static_cast<size_t>(size), content)) {
                turn.Error(kNoMemory);
                return true;
            }
            *read = READ_CONTENT;
            return false;
        }
        if (started != WRITE_BACK_DONE) {
            // Nothing was written: the file is as it was, its line shows 0.
            *read = READ_CUT;
            outcome->writeBack = started;
            outcome->errorText = errorText;
            outcome->count = 1;
            return true;
        }
        out.buffer = static_cast<char *>(request.memory->allocate(kOutletBuffer));
    }
    // A dry run keeps the new content for the later rules to look at.
    std::string keep;
    if (request.reportChanges || request.dryRun)
        out.kept = &keep;
    if (request.reportChanges)
        outcome->before.assign(view, static_cast<size_t>(size));
    auto drop = [&] {
        if (out.buffer)
            request.memory->release(out.buffer);
        if (out.file) {
            files->close(out.file);
            files->remove(tempPath);
        }
    };
    if (!request.dryRun && !out.buffer) {
        drop();
        turn.Error(kNoMemory);
        return true;
    }
    ViewCut cut = {&request.rules->rules[rule], &out};
    int cutOk = LookAtView(view, size, CutView, &cut);
    if (cutOk == 1)
        cutOk = FlushOutlet(&out);
    if (cutOk < 0) {
        // A fault in the view: another program cut the file short while it
        // was read.
        drop();
        turn.Error(kReadFailed);
        return true;
    }
    // Cut, but not written: the file is as it was, its line shows 0.
    auto notWritten = [&] {
        drop();
        *read = READ_CUT;
        outcome->count = outcome->count ? outcome->count : 1;
        outcome->writeBack = out.cancelled ? WRITE_BACK_CANCELLED : WRITE_BACK_FAILED;
        outcome->errorText = kWriteFailed;
        return true;
    };
    outcome->count = cut.replaced;
    if (cutOk != 1)
        return notWritten();
    int later = ApplyLaterRules(turn, rule, &out, out.kept, &outcome->count);
    if (later == 0) {
        drop();
        return true;
    }
    if (later < 0)
        return notWritten();

    if (request.memory && out.buffer) {
        request.memory->release(out.buffer);
        out.buffer = nullptr;
    }
    *read = READ_CUT;
    if (request.reportChanges)
        outcome->after = keep;
    if (outcome->count > request.mostRegions || request.dryRun) {
        outcome->writeBack = WRITE_BACK_DONE;
        if (out.file) {
            files->close(out.file);
            files->remove(tempPath);
        }
        return true;
    }
    const char *errorText = kWriteFailed;
    int result = CommitReplacement(job, out.file, tempPath, request.backup, backupPath, &errorText);
    if (result == WRITE_IN_PLACE) {
        // A second name came to the file meanwhile: its new content goes in
        // place, from the new file.
        ContentBlock fresh;
        FileHandle temp = files->openSingle(tempPath);
        uint32_t got = 0;
        char *block = temp && out.length < UINT32_MAX
                          ? static_cast<char *>(request.memory->allocate(
                                static_cast<size_t>(out.length) + 1))
                          : nullptr;
        bool loaded = block && files->read(temp, block, static_cast<uint32_t>(out.length), &got) &&
                      got == out.length;
        if (temp)
            files->close(temp);
        files->remove(tempPath);
        if (!loaded) {
            if (block)
                request.memory->release(block);
            result = WRITE_BACK_FAILED;
        } else {
            fresh = {block, static_cast<size_t>(out.length) + 1, request.memory};
            result = WriteInPlace(job, fresh.data, fresh.size - 1, request.backup, &errorText);
            request.memory->release(fresh.data);
        }
    }
    outcome->writeBack = result;
    outcome->errorText = errorText;
    outcome->backupMade = made;
    return true;
}

// One file's turn; false when it was abandoned because the run was asked
// to stop.
bool ProcessFile(FileTurn &turn, int32_t *processed) {
    const RunRequest &request = turn.request;
    turn.sink.OnFileStart(turn.index, turn.path);
    if (turn.path.size() >= PATH_BUFFER) {
        turn.Error(kPathTooLong);
        return true;
    }
    if (!request.dryRun && RecoverFromJournal(request, turn.path))
        turn.sink.OnRecovered(turn.index, turn.path);
    ContentBlock content = {nullptr, 0, request.memory};
    Outcome outcome;
    int read = ReadContent(turn, &content, &outcome);
    if (read == READ_FAILED)
        return true;
    if (read == READ_NO_REGION) {
        turn.sink.OnFileLine(turn.index, turn.path, 0);
        return true;
    }
    if (read == READ_CONTENT) {
        // The old content, for a caller that shows what changed.
        if (request.reportChanges)
            outcome.before.assign(content.data, content.size - 1);
        if (!ApplyRules(request, &content, &outcome.count)) {
            turn.Error(kCutNoMemory);
            request.memory->release(content.data);
            return true;
        }
        if (outcome.count > 0 && outcome.count <= request.mostRegions && !request.dryRun) {
            outcome.errorText = kWriteFailed;
            outcome.writeBack =
                WriteBack(request, turn.path.c_str(), turn.stamp, content.data, content.size - 1,
                          &outcome.errorText, &outcome.backupMade);
        }
        if (request.reportChanges)
            outcome.after.assign(content.data, content.size - 1);
        request.memory->release(content.data);
    }
    uint64_t count = outcome.count;
    if (count > request.mostRegions) {
        turn.Error(kTooManyRegions);
        count = 0;
    } else if (count > 0) {
        switch (outcome.writeBack) {
        case WRITE_BACK_DONE:
            outcome.written = true;
            break;
        case WRITE_BACK_CLOSE_FAILED:
            turn.Error(kWriteCloseFailed);
            outcome.written = true;
            break;
        case WRITE_BACK_CHANGED:
            turn.Error(kChanged);
            count = 0;
            break;
        case WRITE_BACK_BACKUP_FAILED:
            turn.Error(kBackupFailed);
            turn.Error(kBackupNotReplaced);
            count = 0;
            break;
        case WRITE_BACK_CANCELLED:
            return false; // abandoned: no line
        default:
            turn.Error(outcome.errorText ? outcome.errorText : kWriteFailed);
            count = 0;
            break;
        }
    }
    if (outcome.written) {
        ++*processed;
        if (!outcome.backupMade.empty())
            turn.sink.OnBackupMade(turn.index, turn.path, outcome.backupMade);
        turn.sink.OnWritten(turn.index, turn.path);
        if (request.reportChanges)
            turn.sink.OnChange(turn.index, turn.path, outcome.before, outcome.after);
    }
    turn.sink.OnFileLine(turn.index, turn.path, static_cast<int32_t>(count));
    return true;
}

} // namespace

int ChooseBackupName(const FileOps *files, const char *path, char *backupPath) {
    size_t pathLength = strlen(path);
    for (unsigned long long n = 1;; ++n) {
        char suffix[32];
        if (n == 1)
            strcpy(suffix, ".bac");
        else
            snprintf(suffix, sizeof suffix, ".bac%llu", n);
        size_t suffixLength = strlen(suffix);
        if (pathLength + suffixLength + 1 > PATH_BUFFER)
            return 0;
        memcpy(backupPath, path, pathLength);
        memcpy(backupPath + pathLength, suffix, suffixLength + 1);
        if (!files->nameTaken(backupPath))
            return 1;
    }
}

int WriteBack(const RunRequest &request, const char *path, const FileStamp &stamp,
              const char *data, size_t length, const char **errorText, std::string *backupMade) {
    std::string name = path;
    std::string made;
    WriteJob job = {request, name, stamp, backupMade ? backupMade : &made};
    *errorText = kWriteFailed;
    int result = WriteByReplacing(job, data, length, request.backup, errorText);
    if (result == WRITE_IN_PLACE)
        result = WriteInPlace(job, data, length, request.backup, errorText);
    return result;
}

int RestoreBackup(const RunRequest &request, const char *path, const char *backupPath,
                  const char **errorText) {
    const FileOps *files = request.files;
    const BlockAllocator *memory = request.memory;
    *errorText = kReadFailed;
    RecoverFromJournal(request, path);
    FileHandle backup = files->openSingle(backupPath);
    uint64_t size = 0;
    if (!backup || !files->size(backup, &size) || size > UINT32_MAX) {
        if (backup)
            files->close(backup);
        return 0;
    }
    char *data = static_cast<char *>(memory->allocate(size ? static_cast<size_t>(size) : 1));
    uint32_t got = 0;
    int read = data && files->read(backup, data, static_cast<uint32_t>(size), &got) && got == size;
    files->close(backup);
    // The file as it is now (made anew, empty, if it has gone).
    FileStamp stamp;
    FileHandle file = read ? files->openForRead(path) : nullptr;
    int stamped = file && files->stamp(file, &stamp);
    if (file)
        files->close(file);
    int result = WRITE_BACK_FAILED;
    if (read && !stamped)
        *errorText = kOpenFailed;
    if (read && stamped) {
        RunRequest plain = request;
        plain.backup = false;
        result = WriteBack(plain, path, stamp, data, static_cast<size_t>(size), errorText);
    }
    if (data)
        memory->release(data);
    if (result == WRITE_BACK_CHANGED)
        *errorText = kChanged;
    if (result != WRITE_BACK_DONE && result != WRITE_BACK_CLOSE_FAILED)
        return 0;
    files->remove(backupPath);
    files->flushFolder(backupPath);
    return 1;
}

namespace {

// What a file's turn told its sink, kept until the calling thread can pass
// it on in the paths' order.
class RecordingSink : public RunSink {
public:
    struct Event {
        enum Kind { START, ERROR, LINE, RECOVERED, BACKUP, WRITTEN, CHANGE } kind;
        std::string text; // the error, or the backup's name, or the old content
        int32_t count;
        std::string after; // the new content
    };

    void OnFileStart(size_t, const std::string &) override { events.push_back({Event::START}); }
    void OnError(size_t, const std::string &, const char *text) override {
        events.push_back({Event::ERROR, text, 0});
    }
    void OnFileLine(size_t, const std::string &, int32_t count) override {
        events.push_back({Event::LINE, "", count});
    }
    void OnRecovered(size_t, const std::string &) override {
        events.push_back({Event::RECOVERED});
    }
    void OnBackupMade(size_t, const std::string &, const std::string &backupPath) override {
        events.push_back({Event::BACKUP, backupPath, 0});
    }
    void OnWritten(size_t, const std::string &) override { events.push_back({Event::WRITTEN}); }
    void OnChange(size_t, const std::string &, const std::string &before,
                  const std::string &after) override {
        events.push_back({Event::CHANGE, before, 0, after});
    }
    void OnSummary(int32_t) override {}

    void PassOn(RunSink &sink, size_t index, const std::string &path) const {
        for (const Event &event : events) {
            switch (event.kind) {
            case Event::START:
                sink.OnFileStart(index, path);
                break;
            case Event::ERROR:
                sink.OnError(index, path, event.text.c_str());
                break;
            case Event::LINE:
                sink.OnFileLine(index, path, event.count);
                break;
            case Event::RECOVERED:
                sink.OnRecovered(index, path);
                break;
            case Event::BACKUP:
                sink.OnBackupMade(index, path, event.text);
                break;
            case Event::WRITTEN:
                sink.OnWritten(index, path);
                break;
            case Event::CHANGE:
                sink.OnChange(index, path, event.text, event.after);
                break;
            }
        }
    }

    std::vector<Event> events;
};

// For each path, the last earlier one that names the same file (by its
// identity, or by the very same name for a file yet to be made); SIZE_MAX
// for none.
std::vector<size_t> EarlierTurns(const RunRequest &request) {
    std::map<std::pair<uint64_t, uint64_t>, size_t> byIdentity;
    std::map<std::string, size_t> byName;
    std::vector<size_t> earlier(request.paths.size(), SIZE_MAX);
    for (size_t i = 0; i < request.paths.size(); ++i) {
        const std::string &path = request.paths[i];
        FileStamp stamp;
        if (request.files->stampPath(path.c_str(), &stamp)) {
            auto [at, fresh] = byIdentity.try_emplace({stamp.device, stamp.inode}, i);
            if (!fresh) {
                earlier[i] = at->second;
                at->second = i;
            }
        }
        auto [at, fresh] = byName.try_emplace(path, i);
        if (!fresh) {
            earlier[i] = std::max(earlier[i] == SIZE_MAX ? 0 : earlier[i], at->second);
            at->second = i;
        }
    }
    return earlier;
}

// Several files at once: workers take the paths in order, each file's
// events wait in a recording until the calling thread passes them on, in
// order. A turn that names the same file as an earlier one waits for it.
void RunInParallel(const RunRequest &request, RunSink &sink, int32_t *processed) {
    size_t count = request.paths.size();
    std::vector<size_t> earlier = EarlierTurns(request);
    struct Turn {
        RecordingSink recording;
        int32_t written = 0;
        bool over = false;     // worked on, or given up
        bool finished = false; // worked on to its end
    };
    std::vector<Turn> turns(count);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;

    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (next >= count)
                    return;
                i = next++;
                changed.wait(lock, [&] { return earlier[i] == SIZE_MAX || turns[earlier[i]].over; });
            }
            Turn &turn = turns[i];
            bool finished = false;
            if (!Cancelled(request)) {
                FileTurn fileTurn = {request, turn.recording, i, request.paths[i]};
                finished = ProcessFile(fileTurn, &turn.written);
            }
            std::lock_guard<std::mutex> lock(mutex);
            turn.finished = finished;
            turn.over = true;
            changed.notify_all();
        }
    };
    unsigned workers = request.jobs < count ? request.jobs : static_cast<unsigned>(count);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return turns[i].over; });
        }
        turns[i].recording.PassOn(sink, i, request.paths[i]);
        if (turns[i].finished)
            sink.OnFileEnd(i, request.paths[i]);
        *processed += turns[i].written;
        turns[i].recording.events.clear();
    }
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

int RunReplacement(const RunRequest &request, RunSink &sink) {
    int32_t processed = 0;
    if (request.jobs > 1 && request.paths.size() > 1) {
        RunInParallel(request, sink, &processed);
    } else {
        for (size_t i = 0; i < request.paths.size() && !Cancelled(request); ++i) {
            FileTurn turn = {request, sink, i, request.paths[i]};
            if (ProcessFile(turn, &processed))
                sink.OnFileEnd(i, request.paths[i]);
        }
    }
    sink.OnSummary(processed);
    return 1;
}
