// What a sivrane-batch run shows, one sink per form: the plain log (the
// log window's text), JSON Lines, and a unified diff with the plain log on
// standard error. Every form puts the error boxes on standard error, shows
// the progress line on a terminal and counts what the run did.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "processing/run.h"

// The version of the JSON Lines format (its fields: man sivrane-batch).
inline constexpr int kJsonVersion = 1;

// The stable code of an error text of the run ("open_failed", "changed",
// ...), for --json; a text that carries a reason after the window's text
// has its text's code; "error" for a text of no known kind.
const char *ErrorCode(const std::string &text);
// Every code ErrorCode gives, "error" last.
std::vector<std::string> ErrorCodes();
// The text of a path that the window's gate turns away.
extern const char kSkippedText[];

class OutputSink : public RunSink {
public:
    explicit OutputSink(Batch *batch) : batch_(batch) {}

    // Before the run: the paths the gate turned away (already named on
    // standard error).
    virtual void Skipped(const std::vector<std::string> & /*paths*/) {}
    // The run begins, over `total` files.
    virtual void Begin() {}
    // After the run, or instead of it when there was no file.
    virtual void Finish() {}

    void OnFileStart(size_t index, const std::string &path) override;
    void OnError(size_t index, const std::string &path, const char *text) override;
    void OnErrorWithReason(size_t index, const std::string &path, const char *text,
                           const std::string &reason) override;
    void OnBackupMade(size_t index, const std::string &path,
                      const std::string &backupPath) override;
    void OnWritten(size_t index, const std::string &path) override;
    void OnFileLine(size_t index, const std::string &path, int32_t count) override;
    void OnFileEnd(size_t index, const std::string &path) override;
    void OnRecovered(size_t index, const std::string &path) override;
    void OnSummary(int32_t processed) override;

protected:
    // What a file's turn brought.
    struct FileRecord {
        int32_t count = -1; // -1: no line
        bool written = false;
        std::string backup;
        std::vector<std::string> errors;
        std::vector<std::string> reasons; // the system's, "" for none; one an error
    };

    Batch *batch_;
    FileRecord record_;
    int32_t processed_ = 0;
    long long regions_ = 0; // in every file's line
};

// The sink of the form the options ask for.
std::unique_ptr<OutputSink> MakeOutputSink(Batch *batch);
