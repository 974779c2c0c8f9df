#include "processing/run.h"

#include <stdio.h>
#include <string.h>

#include "engine/engine.h"

const char kTooManyRulesText[] = "このサーバーのルール数は上限の 20 を超えています。\r\n"
                                 "置換作業は行われませんでした。";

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

// What one file's turn needs: the request's services and rules, and the
// sink that hears about it.
struct FileTurn {
    const RunRequest &request;
    RunSink &sink;
    size_t index;
    const std::string &path;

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
// last one a NUL. A file that can be mapped is looked at in place first:
// when no rule finds a region in it, it is not read at all and its content
// is not needed (READ_NO_REGION), which spares the copy into fresh memory
// for the common case. READ_FAILED (after an error) when anything falls
// short.
int ReadContent(FileTurn &turn, ContentBlock *content) {
    const FileOps *files = turn.request.files;
    const BlockAllocator *memory = turn.request.memory;
    const char *path = turn.path.c_str();
    FileHandle file = files->openForRead(path);
    if (!file) {
        turn.Error(kOpenFailed);
        return READ_FAILED;
    }
    uint64_t size = 0;
    if (!files->size(file, &size) || size > UINT32_MAX) {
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
int ApplyRules(const RunRequest &request, ContentBlock *content, int32_t *count) {
    int ok = 1;
    for (int32_t k = 0; k < RuleCount(request); ++k) {
        const CutRule &rule = request.rules->rules[k];
        if (!rule.start[0] || !rule.end[0])
            continue;
        size_t replaced = 0;
        if (!CutRegions(content, rule.start, rule.end, rule.replacement, &replaced))
            ok = 0;
        *count += static_cast<int32_t>(replaced);
    }
    return ok;
}

int MakeBackup(const FileOps *files, const char *path) {
    char backupPath[PATH_BUFFER];
    return ChooseBackupName(files, path, backupPath) && files->copy(path, backupPath);
}

void ProcessFile(FileTurn &turn, int32_t *processed) {
    const RunRequest &request = turn.request;
    turn.sink.OnFileStart(turn.index, turn.path);
    if (turn.path.size() >= PATH_BUFFER) {
        turn.Error(kPathTooLong);
        return;
    }
    ContentBlock content;
    int read = ReadContent(turn, &content);
    if (read == READ_FAILED)
        return;
    int32_t count = 0;
    if (read == READ_NO_REGION) {
        turn.sink.OnFileLine(turn.index, turn.path, count);
        return;
    }
    if (!ApplyRules(request, &content, &count)) {
        turn.Error(kCutNoMemory);
        request.memory->release(content.data);
        return;
    }
    if (count > 0) {
        const char *errorText = nullptr;
        if (request.backup && !MakeBackup(request.files, turn.path.c_str())) {
            turn.Error(kBackupFailed);
            turn.Error(kBackupNotReplaced);
            count = 0;
        } else {
            int result = WriteBack(request.files, request.memory, content.data,
                                   static_cast<uint32_t>(content.size - 1), turn.path.c_str(),
                                   &errorText);
            if (result != WRITE_BACK_DONE)
                turn.Error(errorText);
            if (result == WRITE_BACK_FAILED)
                count = 0;
            else
                ++*processed;
        }
    }
    turn.sink.OnFileLine(turn.index, turn.path, count);
    request.memory->release(content.data);
}

// Puts the old content back after a failed write; 1 when it is whole again.
int Restore(const FileOps *files, FileHandle file, const char *old, uint32_t oldLength) {
    uint32_t written = 0;
    return files->writeAt(file, 0, old, oldLength, &written) && written == oldLength &&
           files->setLength(file, oldLength);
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
        unsigned attributes;
        if (!files->attributes(backupPath, &attributes))
            return 1;
    }
}

int WriteBack(const FileOps *files, const BlockAllocator *memory, const char *data,
              uint32_t length, const char *path, const char **errorText) {
    *errorText = nullptr;
    FileHandle file = files->openForWrite(path);
    if (!file) {
        *errorText = kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    // Keep the old content until the new one is whole on disk.
    uint64_t oldSize = 0;
    if (!files->size(file, &oldSize) || oldSize > UINT32_MAX) {
        files->close(file);
        *errorText = kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    uint32_t oldLength = static_cast<uint32_t>(oldSize);
    char *old = static_cast<char *>(memory->allocate(oldLength ? oldLength : 1));
    if (!old) {
        files->close(file);
        *errorText = kWriteNoMemory;
        return WRITE_BACK_FAILED;
    }
    uint32_t got = 0;
    if (!files->read(file, old, oldLength, &got) || got != oldLength) {
        memory->release(old);
        files->close(file);
        *errorText = kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    // Growing first reserves the space, so a full disk is found before
    // any old byte is overwritten.
    int ok = length <= oldLength || files->setLength(file, length);
    int damaged = 0;
    if (ok) {
        uint32_t written = 0;
        ok = files->writeAt(file, 0, data, length, &written) && written == length &&
             (length >= oldLength || files->setLength(file, length));
        damaged = !ok && !Restore(files, file, old, oldLength);
    } else {
        files->setLength(file, oldLength);
    }
    memory->release(old);
    int closed = files->close(file);
    if (!ok) {
        *errorText = damaged ? kWriteDamaged : kWriteFailed;
        return WRITE_BACK_FAILED;
    }
    if (!closed) {
        *errorText = kWriteCloseFailed;
        return WRITE_BACK_CLOSE_FAILED;
    }
    return WRITE_BACK_DONE;
}

int RunReplacement(const RunRequest &request, RunSink &sink) {
    int32_t processed = 0;
    for (size_t i = 0; i < request.paths.size(); ++i) {
        FileTurn turn = {request, sink, i, request.paths[i]};
        ProcessFile(turn, &processed);
    }
    sink.OnSummary(processed);
    return 1;
}
