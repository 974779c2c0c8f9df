#include "batch/sinks.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "batch/diff.h"
#include "batch/filter.h"
#include "batch/output.h"
#include "batch/rules.h"
#include "batch/words.h"
#include "platform/system/errors.h"
#include "processing/resultlog.h"

namespace {

struct ErrorKind {
    RunError error;
    const char *code;
    const char *words;
};

// The codes stay as they were when each box had one: the kinds that share
// a box share its code.
const ErrorKind kErrorKinds[] = {
    {RunError::OpenFailed, "open_failed", "cannot open"},
    {RunError::IsFolder, "open_failed", "is a folder (use -r)"},
    {RunError::NotWritable, "open_failed", "not writable"},
    {RunError::NoMemory, "no_memory", "out of memory"},
    {RunError::CloseFailed, "close_failed", "cannot close it after reading"},
    {RunError::CutNoMemory, "cut_no_memory", "out of memory while cutting; left as it was"},
    {RunError::BackupFailed, "backup_failed", "cannot make the backup"},
    {RunError::BackupNotReplaced, "not_written_without_backup",
     "left as it was, since no backup could be made"},
    {RunError::WriteCloseFailed, "write_close_failed", "written, but closing it failed"},
    {RunError::PathTooLong, "path_too_long", "path too long (260 bytes or more)"},
    {RunError::BadSize, "bad_size", "cannot get its size, or it is 4 GiB or more"},
    {RunError::ReadFailed, "read_failed", "cannot read it all; left as it was"},
    {RunError::WriteFailed, "write_failed", "cannot write it; it is as it was"},
    {RunError::WriteDamaged, "write_damaged",
     "cannot write it, nor put its old content back"},
    {RunError::Changed, "changed", "changed after it was read; left as it was"},
    {RunError::JournalStuck, "journal_stuck",
     "cannot undo the stopped write of an earlier run; left as it was"},
    {RunError::TooManyRegions, "too_many_regions",
     "too many regions to count; left as it was"},
};

const ErrorKind &KindOf(RunError error) {
    for (const ErrorKind &kind : kErrorKinds)
        if (kind.error == error)
            return kind;
    return kErrorKinds[0];
}

const char kSkippedCode[] = "skipped";
const char kTooManyRules[] = "the server has more than 20 rules; no file was changed";
const char kNotWritable[] = "not writable";
const char kMissing[] = "No such file or directory";

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonText(const std::string &text) {
    std::string json;
    return JsonString(text, &json) ? json : "\"" + Base64(text) + "\"";
}

std::string JsonErrors(const std::vector<OutputSink::ErrorRecord> &errors) {
    std::string list = "[";
    for (const OutputSink::ErrorRecord &error : errors)
        list += std::string(list.size() > 1 ? "," : "") + "{\"code\":\"" + error.code +
                "\",\"text\":" + JsonText(error.words) + ",\"reason\":" +
                (error.reason.empty() ? "null" : JsonText(error.reason)) + "}";
    return list + "]";
}

std::string JsonHead(const char *type) {
    return std::string("{\"type\":\"") + type + "\",\"version\":" +
           std::to_string(kJsonVersion) + ",";
}

const char kRule[] = "-----------------------------------------------------";

// The log window's text, on `log`, after a line of our own that says where
// the rules came from: the window's own words in Japanese, ours in English.
class PlainLogSink : public OutputSink {
public:
    PlainLogSink(Batch *batch, FILE *log) : OutputSink(batch), log_(log) {}

    void Begin(size_t files) override {
        OutputSink::Begin(files);
        std::string source =
            batch_->options.cuts.empty()
                ? Words("rules: server %1 of the settings file %2",
                        {ShownPath(batch_->server), ShownSettings(*batch_)})
                : Words("rules: %1 given with --cut",
                        {std::to_string(batch_->options.cuts.size())});
        std::string header = japanese_ ? std::string(ResultLogHeader())
                                          : std::string("Regions\tPath\r\n") + kRule;
        Log(source + "\r\n" + header);
    }
    void OnFileLine(size_t index, const std::string &path, int32_t count) override {
        OutputSink::OnFileLine(index, path, count);
        Log(japanese_ ? FileLineText(count, ShownPath(path).c_str())
                         : "\r\n" + std::to_string(count) + "\t" + ShownPath(path));
    }
    void OnSummary(int32_t processed) override {
        OutputSink::OnSummary(processed);
        std::string summary;
        if (batch_->options.dryRun)
            summary = std::string("\r\n") + kRule + "\r\n" +
                      CountWords(processed, "would write %1 file (a dry run: nothing was written)",
                                 "would write %1 files (a dry run: nothing was written)");
        else if (japanese_)
            summary = SummaryText(processed);
        else
            summary = std::string("\r\n") + kRule + "\r\n" +
                      CountWords(processed, "%1 file written", "%1 files written");
        Log(summary + "\r\n");
    }
    // What the walk passed over, after the summary (or alone, when no file
    // was left to work on).
    void Finish() override { Log(PassedOverLine(batch_->passedOver)); }

private:
    void Log(const std::string &piece) { Write(log_, piece, true); }

    FILE *log_;
};

// A diff for a terminal: removed lines red, added ones green, hunk heads
// cyan, file heads bold.
std::string Coloured(const std::string &diff) {
    std::string out;
    size_t start = 0;
    while (start < diff.size()) {
        size_t end = diff.find('\n', start);
        end = end == std::string::npos ? diff.size() : end + 1;
        std::string line = diff.substr(start, end - start);
        const char *colour = nullptr;
        if (line.compare(0, 4, "--- ") == 0 || line.compare(0, 4, "+++ ") == 0)
            colour = "\033[1m";
        else if (line[0] == '-')
            colour = "\033[31m";
        else if (line[0] == '+')
            colour = "\033[32m";
        else if (line.compare(0, 2, "@@") == 0)
            colour = "\033[36m";
        if (colour) {
            size_t body = line.size() - (line.back() == '\n' ? 1 : 0);
            out += colour + line.substr(0, body) + "\033[m" + line.substr(body);
        } else {
            out += line;
        }
        start = end;
    }
    return out;
}

// The changes as a unified diff on standard output, the log on standard
// error.
class DiffSink : public PlainLogSink {
public:
    explicit DiffSink(Batch *batch) : PlainLogSink(batch, stderr) {}

    void OnChange(size_t, const std::string &path, const std::string &before,
                  const std::string &after) override {
        std::string diff;
        AppendUnifiedDiff(&diff, path, before, after);
        Write(stdout, IsTerminal(stdout) ? Coloured(diff) : diff);
    }
};

// An object for each path in the list's order, the skipped ones among
// those the run took, then the summary.
class JsonLinesSink : public OutputSink {
public:
    explicit JsonLinesSink(Batch *batch) : OutputSink(batch) {}

    void OnFileStart(size_t index, const std::string &path) override {
        OutputSink::OnFileStart(index, path);
        diff_.clear();
    }
    // With --diff: the file's change in its object, so that one run gives
    // a tool both the outcome and the diff of each file.
    void OnChange(size_t, const std::string &path, const std::string &before,
                  const std::string &after) override {
        AppendUnifiedDiff(&diff_, path, before, after);
    }
    void OnFileEnd(size_t index, const std::string &path) override {
        OutputSink::OnFileEnd(index, path);
        SkippedBefore(index);
        Write(stdout, FileObject(path, record_, diff_));
    }
    void Finish() override {
        SkippedBefore(SIZE_MAX);
        const Batch &batch = *batch_;
        std::string settings = SettingsUsed(batch);
        bool dry = batch.options.dryRun;
        std::string written = std::to_string(tally_.written);
        std::string line =
            JsonHead("summary") + "\"files\":" + std::to_string(batch.paths.size()) +
            ",\"done\":" + std::to_string(tally_.done) +
            ",\"written\":" + (dry ? "0" : written) + ",\"would_write\":" + written +
            ",\"skipped\":" + std::to_string(tally_.skipped) +
            ",\"failed\":" + JsonBool(tally_.errors || tally_.skipped) +
            ",\"dry_run\":" + JsonBool(dry) + ",\"stopped\":" +
            (batch.stop.load() ? std::to_string(batch.stop.load()) : "null") + "," +
            (batch.options.cuts.empty() ? JsonPathField("server", batch.server)
                                        : "\"server\":null") +
            "," + (settings.empty() ? "\"settings\":null" : JsonPathField("settings", settings)) +
            ",\"regions\":" + std::to_string(tally_.regions) + "," +
            PassedOverJson(batch.passedOver) + "}\n";
        Write(stdout, line);
    }

private:
    // The objects of the skipped paths that come before the run's path
    // `index` in the list (all that are left, for SIZE_MAX).
    void SkippedBefore(size_t index) {
        std::string lines;
        for (; next_ < batch_->paths.size(); ++next_) {
            const PlannedPath &planned = batch_->paths[next_];
            if (planned.gate == Gate::Usable) {
                // The run's own: this one's object follows.
                if (taken_++ == index) {
                    ++next_;
                    break;
                }
                continue;
            }
            FileRecord record;
            record.errors.push_back(GateError(planned));
            lines += FileObject(planned.path, record, "");
        }
        if (!lines.empty())
            Write(stdout, lines);
    }
    std::string FileObject(const std::string &path, const FileRecord &record,
                           const std::string &diff) const {
        bool dry = batch_->options.dryRun;
        std::string line =
            JsonHead("file") + JsonPathField("path", path) + ",\"count\":" +
            (record.count < 0 ? std::string("null") : std::to_string(record.count)) +
            ",\"written\":" + JsonBool(record.written && !dry) +
            ",\"would_write\":" + JsonBool(record.written) + ",";
        line += record.backup.empty() ? "\"backup\":null" : JsonPathField("backup", record.backup);
        line += ",\"errors\":" + JsonErrors(record.errors);
        return line + "," + (diff.empty() ? "\"diff\":null" : JsonPathField("diff", diff)) + "}\n";
    }

    std::string diff_;
    size_t next_ = 0;  // the first path of the plan not yet given an object
    size_t taken_ = 0; // the run's paths among those before it
};

} // namespace

const char *ErrorCode(RunError error) { return KindOf(error).code; }

const char *ErrorWords(RunError error) { return KindOf(error).words; }

std::vector<std::string> ErrorCodes() {
    std::vector<std::string> codes;
    for (const ErrorKind &kind : kErrorKinds)
        if (std::find(codes.begin(), codes.end(), kind.code) == codes.end())
            codes.push_back(kind.code);
    codes.push_back(kSkippedCode);
    codes.push_back("error");
    return codes;
}

OutputSink::ErrorRecord OutputSink::GateError(const PlannedPath &planned) {
    if (planned.gate == Gate::ReadOnly)
        return {kSkippedCode, kNotWritable, ""};
    return {kSkippedCode, kMissing, planned.reason};
}

void OutputSink::Write(FILE *stream, const std::string &text, bool logPiece) {
    ClearSystemError();
    if (logPiece) {
        WriteLogPiece(stream, text);
    } else {
        fwrite(text.data(), 1, text.size(), stream);
        fflush(stream);
    }
    if (stream == stdout && ferror(stream) && !tally_.logLost) {
        tally_.logLost = true;
        tally_.logLostReason = LastSystemError();
    }
}

void OutputSink::Planned() {
    for (const PlannedPath &planned : batch_->paths) {
        if (planned.gate == Gate::Usable)
            continue;
        ++tally_.skipped;
        // A missing file in the system's own words, as sed and cp say it.
        if (planned.gate == Gate::Missing && !planned.reason.empty())
            Say(ShownPath(planned.path) + ": " + planned.reason);
        else
            Say(ShownPath(planned.path) + ": " +
                Words(planned.gate == Gate::ReadOnly ? kNotWritable : kMissing));
    }
    tally_.errors += batch_->unlisted; // each named as it was met
}

void OutputSink::TooManyRules() {
    Say(Words(kTooManyRules));
    ++tally_.errors;
}

void OutputSink::OnFileStart(size_t index, const std::string &path) {
    record_ = FileRecord();
    ShowProgress(index, path);
}

// Our words, then the reason the system gave, as sed and cp say it.
void OutputSink::OnError(size_t, const std::string &path, RunError error,
                         const std::string &reason) {
    const char *words = ErrorWords(error);
    Say(ShownPath(path) + ": " +
        (reason.empty() ? Words(words) : Words("%1 (%2)", {Words(words), reason})));
    record_.errors.push_back({ErrorCode(error), words, reason});
    ++tally_.errors;
}

void OutputSink::OnBackupMade(size_t, const std::string &, const std::string &backupPath) {
    record_.backup = backupPath;
}

void OutputSink::OnWritten(size_t, const std::string &) {
    record_.written = true;
    ++tally_.written;
}

void OutputSink::OnFileLine(size_t, const std::string &, int32_t count) {
    record_.count = count;
    tally_.regions += count;
}

void OutputSink::OnFileEnd(size_t, const std::string &) { ++tally_.done; }

void OutputSink::OnRecovered(size_t, const std::string &path) {
    Say(Words("%1: put back the content it had before an earlier run was stopped while it "
              "wrote the file",
              {ShownPath(path)}));
}

std::unique_ptr<OutputSink> MakeOutputSink(Batch *batch) {
    if (batch->options.json)
        return std::make_unique<JsonLinesSink>(batch);
    if (batch->options.diff)
        return std::make_unique<DiffSink>(batch);
    // Standard input's text takes standard output.
    return std::make_unique<PlainLogSink>(batch, IsFilter(batch->options) ? stderr : stdout);
}
