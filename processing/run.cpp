#include "processing/run.h"

#include <stdio.h>
#include <string.h>

#include "platform/memory.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/window.h"
#include "processing/resultlog.h"
#include "resources/templates.h"
#include "settings/settings.h"

namespace {

int32_t ReplaceCount = 0;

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
const char kTooManyRules[] = "このサーバーのルール数は上限の 20 を超えています。\r\n"
                             "置換作業は行われませんでした。";

// Whether a rule that ApplyRules would apply finds a region in the file's
// bytes; `context` points to the rule count.
int AnyRuleHasRegion(const char *text, size_t length, void *context) {
    int32_t ruleCount = *static_cast<const int32_t *>(context);
    for (int32_t k = 0; k < ruleCount; ++k) {
        const CutRule &rule = RuleTable[k];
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
// for the common case. READ_FAILED (after an error box) when anything falls
// short.
int ReadContent(Window owner, const char *path, int32_t ruleCount, ContentBlock *content) {
    FileHandle file = OpenForRead(path);
    if (!file) {
        ShowErrorBox(owner, kOpenFailed);
        return READ_FAILED;
    }
    uint64_t size = 0;
    if (!GetFileSize64(file, &size) || size > UINT32_MAX) {
        CloseFile(file);
        ShowErrorBox(owner, kBadSize);
        return READ_FAILED;
    }
    const void *view = nullptr;
    if (MapForRead(file, size, &view)) {
        // A fault while looking (-1) sends the file down the ordinary way,
        // whose read then reports what went wrong.
        int found = LookAtView(view, size, AnyRuleHasRegion, &ruleCount);
        UnmapView(view, size);
        if (found == 0) {
            if (!CloseFile(file)) {
                ShowErrorBox(owner, kCloseFailed);
                return READ_FAILED;
            }
            return READ_NO_REGION;
        }
    }
    char *block = size < SIZE_MAX
                      ? static_cast<char *>(g_blockAllocator->allocate(static_cast<size_t>(size) + 1))
                      : nullptr;
    if (!block) {
        ShowErrorBox(owner, kNoMemory);
        CloseFile(file);
        return READ_FAILED;
    }
    uint32_t got = 0;
    int readOk = ReadFileInto(file, block, static_cast<uint32_t>(size), &got) && got == size;
    int closeOk = CloseFile(file);
    if (!readOk || !closeOk) {
        ShowErrorBox(owner, readOk ? kCloseFailed : kReadFailed);
        g_blockAllocator->release(block);
        return READ_FAILED;
    }
    block[size] = '\0';
    content->data = block;
    content->size = static_cast<size_t>(size) + 1;
    content->allocator = g_blockAllocator;
    return READ_CONTENT;
}

// Applies the first `ruleCount` rules, adding their regions to ReplaceCount;
// 0 when one of them ran out of memory.
int ApplyRules(ContentBlock *content, int32_t ruleCount) {
    int ok = 1;
    for (int32_t k = 0; k < ruleCount; ++k) {
        const CutRule &rule = RuleTable[k];
        if (!rule.start[0] || !rule.end[0])
            continue;
        size_t replaced = 0;
        if (!CutRegions(content, rule.start, rule.end, rule.replacement, &replaced))
            ok = 0;
        ReplaceCount += static_cast<int32_t>(replaced);
    }
    return ok;
}

int MakeBackup(const char *path) {
    char backupPath[PATH_BUFFER];
    return ChooseBackupName(path, backupPath) && CopyFileOver(path, backupPath);
}

void ProcessFile(Window owner, int index, int32_t ruleCount, int32_t *processed) {
    char path[PATH_BUFFER];
    if (ListGetText(owner, IDC_FILELIST, index, path, sizeof path) < 0) {
        ShowErrorBox(owner, kPathTooLong);
        return;
    }
    ContentBlock content;
    int read = ReadContent(owner, path, ruleCount, &content);
    if (read == READ_FAILED)
        return;
    ReplaceCount = 0;
    if (read == READ_NO_REGION) {
        AppendFileLine(owner, ReplaceCount, path);
        return;
    }
    if (!ApplyRules(&content, ruleCount)) {
        ShowErrorBox(owner, kCutNoMemory);
        g_blockAllocator->release(content.data);
        return;
    }
    if (ReplaceCount > 0) {
        if (IsButtonChecked(owner, IDC_BACKUP) && !MakeBackup(path)) {
            ShowErrorBox(owner, kBackupFailed);
            ShowErrorBox(owner, kBackupNotReplaced);
            ReplaceCount = 0;
        } else if (WriteBack(owner, content.data, static_cast<uint32_t>(content.size - 1), path) ==
                   WRITE_BACK_FAILED) {
            ReplaceCount = 0;
        } else {
            ++*processed;
        }
    }
    AppendFileLine(owner, ReplaceCount, path);
    g_blockAllocator->release(content.data);
}

// Puts the old content back after a failed write; 1 when it is whole again.
int Restore(FileHandle file, const char *old, uint32_t oldLength) {
    uint32_t written = 0;
    return WriteFileAt(file, 0, old, oldLength, &written) && written == oldLength &&
           SetFileLength(file, oldLength);
}

} // namespace

int ChooseBackupName(const char *path, char *backupPath) {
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
        if (!PathExists(backupPath))
            return 1;
    }
}

int WriteBack(Window owner, const char *data, uint32_t length, const char *path) {
    FileHandle file = OpenForWrite(path);
    if (!file) {
        ShowErrorBox(owner, kWriteFailed);
        return WRITE_BACK_FAILED;
    }
    // Keep the old content until the new one is whole on disk.
    uint64_t oldSize = 0;
    if (!GetFileSize64(file, &oldSize) || oldSize > UINT32_MAX) {
        CloseFile(file);
        ShowErrorBox(owner, kWriteFailed);
        return WRITE_BACK_FAILED;
    }
    uint32_t oldLength = static_cast<uint32_t>(oldSize);
    char *old = static_cast<char *>(g_blockAllocator->allocate(oldLength ? oldLength : 1));
    if (!old) {
        CloseFile(file);
        ShowErrorBox(owner, kWriteNoMemory);
        return WRITE_BACK_FAILED;
    }
    uint32_t got = 0;
    if (!ReadFileInto(file, old, oldLength, &got) || got != oldLength) {
        g_blockAllocator->release(old);
        CloseFile(file);
        ShowErrorBox(owner, kWriteFailed);
        return WRITE_BACK_FAILED;
    }
    // Growing first reserves the space, so a full disk is found before
    // any old byte is overwritten.
    int ok = length <= oldLength || SetFileLength(file, length);
    int damaged = 0;
    if (ok) {
        uint32_t written = 0;
        ok = WriteFileAt(file, 0, data, length, &written) && written == length &&
             (length >= oldLength || SetFileLength(file, length));
        damaged = !ok && !Restore(file, old, oldLength);
    } else {
        SetFileLength(file, oldLength);
    }
    g_blockAllocator->release(old);
    int closed = CloseFile(file);
    if (!ok) {
        ShowErrorBox(owner, damaged ? kWriteDamaged : kWriteFailed);
        return WRITE_BACK_FAILED;
    }
    if (!closed) {
        ShowErrorBox(owner, kWriteCloseFailed);
        return WRITE_BACK_CLOSE_FAILED;
    }
    return WRITE_BACK_DONE;
}

int RunReplacement(Window owner, int32_t ruleCount, const char *serverName) {
    int32_t processed = 0;
    StartResultLog(owner);
    int32_t entries = ListCount(owner, IDC_FILELIST);
    if (!LoadRuleSet(serverName, ruleCount)) {
        ShowErrorBox(owner, kTooManyRules);
        entries = 0;
    }
    for (int32_t i = 0; i < entries; ++i)
        ProcessFile(owner, i, ruleCount, &processed);
    AppendSummary(owner, processed);
    ShowResultLog(owner);
    return 1;
}
