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
const char kWriteNoMemory[] = "FName\r\nメモリの確保に失敗したため、\r\n"
                              "ファイルは書き込まれませんでした。";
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

// Whether a rule that ApplyRules would apply finds a region in the file's
// bytes; `context` points to the rule table.
int AnyRuleHasRegion(const char *text, size_t length, void *context) {
    const RuleTable *rules = static_cast<const RuleTable *>(context);
    for (int32_t k = 0; rules && k < rules->count; ++k) {
        const CutRule &rule = rules->rules[k];
        if (rule.start[0] && rule.end[0] && HasRegion(text, length, rule.start, rule.end))
            return 1;
    }
    return 0;
}

enum ReadResult { READ_FAILED, READ_CONTENT, READ_NO_REGION };

// Reads the whole file into a new content block of size + 1 bytes, the
// last one a NUL, and notes the version read. A file that can be mapped is
// looked at in place first: when no rule finds a region in it, it is not
// read at all and its content is not needed (READ_NO_REGION), which spares
// the copy into fresh memory for the common case. READ_FAILED (after an
// error) when anything falls short.
int ReadContent(FileTurn &turn, ContentBlock *content) {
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
        int found = LookAtView(view, size, AnyRuleHasRegion,
                               const_cast<RuleTable *>(turn.request.rules));
        files->unmap(view, size);
        if (found == 0) {
            if (!files->close(file)) {
                turn.Error(kCloseFailed);
                return READ_FAILED;
            }
            return READ_NO_REGION;
        }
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

// The usual way: the new content in a new file beside the old one, which
// then takes its place in one step (keeping the old one as the backup when
// asked). WRITE_IN_PLACE when that would lose something the file has.
int WriteByReplacing(const WriteJob &turn, const char *data, size_t length, bool backup,
                     const char **errorText) {
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    const char *path = turn.path.c_str();
    char backupPath[PATH_BUFFER];
    // No new file is worth writing when no backup name fits.
    if (backup && !ChooseBackupName(files, path, backupPath))
        return WRITE_BACK_BACKUP_FAILED;

    char tempPath[kTempPathBuffer];
    int why = 0;
    FileHandle temp = files->createTemp(path, tempPath, sizeof tempPath, &why);
    if (!temp) {
        if (why == TEMP_IN_PLACE)
            return WRITE_IN_PLACE;
        *errorText = kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    bool cancelled = false;
    int written = WriteAll(files, temp, 0, data, length, &request, &cancelled) &&
                  files->flush(temp);
    // A close that fails after the content is on the disk loses nothing.
    int closed = files->close(temp);
    auto drop = [&](int result) {
        files->remove(tempPath);
        return result;
    };
    if (!written) {
        if (cancelled)
            return drop(WRITE_BACK_CANCELLED);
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
            return drop(WRITE_IN_PLACE);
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
    ContentBlock content;
    int read = ReadContent(turn, &content);
    if (read == READ_FAILED)
        return true;
    if (read == READ_NO_REGION) {
        turn.sink.OnFileLine(turn.index, turn.path, 0);
        return true;
    }
    // The old content, for a caller that shows what changed.
    std::string before;
    if (request.reportChanges)
        before.assign(content.data, content.size - 1);
    uint64_t count = 0;
    if (!ApplyRules(request, &content, &count)) {
        turn.Error(kCutNoMemory);
        request.memory->release(content.data);
        return true;
    }
    bool written = false;
    std::string backupMade;
    if (count > request.mostRegions) {
        turn.Error(kTooManyRegions);
        count = 0;
    } else if (count > 0 && request.dryRun) {
        written = true;
    } else if (count > 0) {
        const char *errorText = kWriteFailed;
        switch (WriteBack(request, turn.path.c_str(), turn.stamp, content.data, content.size - 1,
                          &errorText, &backupMade)) {
        case WRITE_BACK_DONE:
            written = true;
            break;
        case WRITE_BACK_CLOSE_FAILED:
            turn.Error(kWriteCloseFailed);
            written = true;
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
            request.memory->release(content.data);
            return false; // abandoned: no line
        default:
            turn.Error(errorText);
            count = 0;
            break;
        }
    }
    if (written) {
        ++*processed;
        if (!backupMade.empty())
            turn.sink.OnBackupMade(turn.index, turn.path, backupMade);
        turn.sink.OnWritten(turn.index, turn.path);
        if (request.reportChanges)
            turn.sink.OnChange(turn.index, turn.path, before,
                               std::string(content.data, content.size - 1));
    }
    turn.sink.OnFileLine(turn.index, turn.path, static_cast<int32_t>(count));
    request.memory->release(content.data);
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
