#include "processing/resultlog.h"

#include <stdio.h>
#include <string.h>

const char kLogNoMemoryText[] = "結果表示のためのメモリ確保に失敗したため、\r\n"
                                "結果表示は正常に行われません。";

namespace {

const char kHeader[] = "置換回数\tファイルパス\r\n"
                       "-----------------------------------------------------";
const char kFileLine[] = "\r\n%d回\t";
const char kSummary[] = "\r\n-----------------------------------------------------\r\n"
                        "%d個のファイルを処理しました。";

// Room for the longest formatted piece, the summary, with any count: 96
// bytes in Shift-JIS, but 110 in UTF-8.
const int kLineBuffer = 128;

void FormatFileLine(char *line, int32_t count) {
    snprintf(line, kLineBuffer, kFileLine, static_cast<int>(count));
}

void FormatSummary(char *line, int32_t processed) {
    snprintf(line, kLineBuffer, kSummary, static_cast<int>(processed));
}

// Appends `first` and `second` with one resize.
int Append(ResultLog *log, const char *first, const char *second) {
    size_t firstLength = strlen(first);
    size_t secondLength = strlen(second);
    int32_t length = log->text ? log->length : 1;
    if (firstLength + secondLength > static_cast<size_t>(INT32_MAX - length))
        return 0;
    int32_t newLength = length + static_cast<int32_t>(firstLength + secondLength);
    char *block =
        static_cast<char *>(log->allocator->resize(log->text, static_cast<size_t>(newLength)));
    if (!block)
        return 0;
    if (!log->text)
        block[0] = '\0';
    char *end = block + length - 1;
    memcpy(end, first, firstLength);
    memcpy(end + firstLength, second, secondLength + 1);
    log->text = block;
    log->length = newLength;
    return 1;
}

} // namespace

int StartResultLog(ResultLog *log, const BlockAllocator *allocator) {
    log->allocator = allocator;
    log->length = static_cast<int32_t>(sizeof kHeader);
    log->text = static_cast<char *>(allocator->allocate(sizeof kHeader));
    if (!log->text)
        return 0;
    memcpy(log->text, kHeader, sizeof kHeader);
    return 1;
}

int AppendFileLine(ResultLog *log, int32_t count, const char *path) {
    char line[kLineBuffer];
    FormatFileLine(line, count);
    return Append(log, line, path);
}

int AppendSummary(ResultLog *log, int32_t processed) {
    char line[kLineBuffer];
    FormatSummary(line, processed);
    return Append(log, line, "");
}

int AppendLogText(ResultLog *log, const char *text) { return Append(log, text, ""); }

const char *ResultLogText(const ResultLog *log) { return log->text ? log->text : ""; }

void ReleaseResultLog(ResultLog *log) {
    if (log->text)
        log->allocator->release(log->text);
    log->text = nullptr;
    log->length = 0;
}

const char *ResultLogHeader() { return kHeader; }

std::string FileLineText(int32_t count, const char *path) {
    char line[kLineBuffer];
    FormatFileLine(line, count);
    return line + std::string(path);
}

std::string SummaryText(int32_t processed) {
    char line[kLineBuffer];
    FormatSummary(line, processed);
    return line;
}
