// What a sivrane-batch run shows, one sink per form: the plain log (the
// log window's text), JSON Lines, and a unified diff with the plain log on
// standard error. Every form puts each error, in the program's words, on
// standard error, shows the progress line on a terminal and counts what
// the run did in the tally.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/words.h"
#include "processing/errors.h"
#include "processing/run.h"

// The version of the JSON Lines format (its fields: man sivrane-batch).
inline constexpr int kJsonVersion = 1;

// The stable code of each kind of error, for --json.
const char *ErrorCode(RunError error);
// Every code there is: each kind's, "skipped" for a path the gate turns
// away, and "error" last (for none of these, kept for readers of older
// output).
std::vector<std::string> ErrorCodes();
// The command line's words for each kind (English, the key of Words).
const char *ErrorWords(RunError error);

class OutputSink : public RunSink {
public:
    explicit OutputSink(Batch *batch) : batch_(batch), tally_(batch->tally) {}

    // Before the run: the paths the gate turned away and the folders that
    // could not be listed (already named on standard error), in the tally.
    virtual void Planned();
    // The server has more rules than the table holds: no file is cut.
    virtual void TooManyRules();
    // The run begins, over `files` files.
    virtual void Begin(size_t files) { tally_.taken = files; }
    // After the run, or instead of it when there was no file.
    virtual void Finish() {}

    void OnFileStart(size_t index, const std::string &path) override;
    void OnError(size_t index, const std::string &path, RunError error,
                 const std::string &reason) override;
    void OnBackupMade(size_t index, const std::string &path,
                      const std::string &backupPath) override;
    void OnWritten(size_t index, const std::string &path) override;
    void OnFileLine(size_t index, const std::string &path, int32_t count) override;
    void OnFileEnd(size_t index, const std::string &path) override;
    void OnRecovered(size_t index, const std::string &path) override;
    void OnSummary(int32_t) override {}

    // One error about a file, as JSON gives it.
    struct ErrorRecord {
        std::string code;
        std::string words;  // English
        std::string reason; // the system's, "" for none
    };

protected:
    // What a file's turn brought.
    struct FileRecord {
        int32_t count = -1; // -1: no line
        bool written = false;
        std::string backup;
        std::vector<ErrorRecord> errors;
    };
    // What the gate made of a path it turned away.
    static ErrorRecord GateError(const PlannedPath &planned);
    // Writes (and flushes) `text` as it is, or as a piece of the log with
    // the platform's line ends; output that does not get out goes in the
    // tally, with its reason.
    void Write(FILE *stream, const std::string &text, bool logPiece = false);

    Batch *batch_;
    Tally &tally_;
    FileRecord record_;
    const bool japanese_ = InJapanese(); // the log's and the messages' language
};

// The sink of the form the options ask for.
std::unique_ptr<OutputSink> MakeOutputSink(Batch *batch);
