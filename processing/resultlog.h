// The result log of one run: a header, a line per file read and cut, and
// a summary. The text is one heap block grown by exactly each piece; the
// main window shows it in its log window, sivrane-batch prints the same
// pieces as they come.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/system/memory.h"

struct ResultLog {
    char *text;     // heap block holding the NUL-terminated text; null when none
    int32_t length; // the block's size: the text's length plus its NUL
    const BlockAllocator *allocator;
};

// Shown by the caller each time the log cannot be made or grown.
extern const char kLogNoMemoryText[];

// Each returns 1, or 0 when memory ran out. A log whose block could not be
// had is taken as empty, so that a later piece still gets in; a failed
// growth leaves the log as it was.
int StartResultLog(ResultLog *log, const BlockAllocator *allocator);
int AppendFileLine(ResultLog *log, int32_t count, const char *path);
int AppendSummary(ResultLog *log, int32_t processed);
// A text of the caller's after the rest (a note that the run was stopped).
int AppendLogText(ResultLog *log, const char *text);
// The text so far ("" when there is none).
const char *ResultLogText(const ResultLog *log);
void ReleaseResultLog(ResultLog *log);

// The pieces themselves, as they are appended.
const char *ResultLogHeader();
std::string FileLineText(int32_t count, const char *path);
std::string SummaryText(int32_t processed);
