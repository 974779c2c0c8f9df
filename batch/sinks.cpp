#include "batch/sinks.h"

#include <string.h>

#include "batch/diff.h"
#include "batch/filter.h"
#include "batch/output.h"
#include "batch/rules.h"
#include "processing/resultlog.h"
#include "processing/texts.h"

const char kSkippedText[] = "skipped (missing or read-only)";

namespace {

struct ErrorKind {
    const char *text;
    const char *code;
};

const ErrorKind kErrorKinds[] = {
    {kOpenFailed, "open_failed"},
    {kNoMemory, "no_memory"},
    {kCloseFailed, "close_failed"},
    {kCutNoMemory, "cut_no_memory"},
    {kBackupFailed, "backup_failed"},
    {kBackupNotReplaced, "not_written_without_backup"},
    {kWriteCloseFailed, "write_close_failed"},
    {kPathTooLong, "path_too_long"},
    {kBadSize, "bad_size"},
    {kReadFailed, "read_failed"},
    {kWriteFailed, "write_failed"},
    {kWriteDamaged, "write_damaged"},
    {kChanged, "changed"},
    {kJournalStuck, "journal_stuck"},
    {kTooManyRegions, "too_many_regions"},
    {kSkippedText, "skipped"},
};

std::string JsonBool(bool value) { return value ? "true" : "false"; }

std::string JsonText(const std::string &text) {
    std::string json;
    return JsonString(text, &json) ? json : "\"" + Base64(text) + "\"";
}

std::string JsonErrors(const std::vector<std::string> &texts,
                       const std::vector<std::string> &reasons) {
    std::string list = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string reason = i < reasons.size() ? reasons[i] : "";
        list += std::string(list.size() > 1 ? "," : "") + "{\"code\":\"" + ErrorCode(texts[i]) +
                "\",\"text\":" + JsonText(texts[i]) +
                ",\"reason\":" + (reason.empty() ? "null" : JsonText(reason)) + "}";
    }
    return list + "]";
}

std::string JsonHead(const char *type) {
    return std::string("{\"type\":\"") + type + "\",\"version\":" +
           std::to_string(kJsonVersion) + ",";
}

void WriteOut(const std::string &text) {
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

// The log window's text, on `log`, after a line of our own that says where
// the rules came from.
class PlainLogSink : public OutputSink {
public:
    PlainLogSink(Batch *batch, FILE *log) : OutputSink(batch), log_(log) {}

    void Begin() override {
        std::string source =
            batch_->options.cuts.empty()
                ? "rules: server " + ShownPath(batch_->server) + " of the settings file " +
                      ShownSettings(*batch_)
                : "rules: " + std::to_string(batch_->options.cuts.size()) + " given with --cut";
        WriteLogPiece(log_, source + "\r\n" + ResultLogHeader());
    }
    void OnFileLine(size_t index, const std::string &path, int32_t count) override {
        OutputSink::OnFileLine(index, path, count);
        WriteLogPiece(log_, FileLineText(count, ShownPath(path).c_str()));
    }
    void OnSummary(int32_t processed) override {
        OutputSink::OnSummary(processed);
        WriteLogPiece(log_, SummaryText(processed) + "\r\n");
    }
    // What the walk passed over, after the summary (or alone, when no file
    // was left to work on).
    void Finish() override { WriteLogPiece(log_, PassedOverLine(batch_->passedOver)); }

private:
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
        WriteOut(IsTerminal(stdout) ? Coloured(diff) : diff);
    }
};

// An object for each file as its turn ends, then the summary.
class JsonLinesSink : public OutputSink {
public:
    explicit JsonLinesSink(Batch *batch) : OutputSink(batch) {}

    void Skipped(const std::vector<std::string> &paths) override {
        std::string lines;
        for (const std::string &path : paths) {
            FileRecord record;
            record.errors.push_back(kSkippedText);
            lines += FileObject(path, record, "");
        }
        WriteOut(lines);
    }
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
        WriteOut(FileObject(path, record_, diff_));
    }
    void Finish() override {
        const Batch &batch = *batch_;
        std::string settings = SettingsUsed(batch);
        std::string line =
            JsonHead("summary") + "\"files\":" + std::to_string(batch.total) +
            ",\"done\":" + std::to_string(batch.done) +
            ",\"written\":" + std::to_string(processed_) +
            ",\"skipped\":" + std::to_string(batch.skipped.size()) +
            ",\"failed\":" + JsonBool(batch.failed) +
            ",\"dry_run\":" + JsonBool(batch.options.dryRun) + ",\"stopped\":" +
            (batch.stop.load() ? std::to_string(batch.stop.load()) : "null") +
            "," +
            (batch.options.cuts.empty() ? JsonPathField("server", batch.server)
                                        : "\"server\":null") +
            "," + (settings.empty() ? "\"settings\":null" : JsonPathField("settings", settings)) +
            ",\"regions\":" + std::to_string(regions_) + "," +
            PassedOverJson(batch.passedOver) + "}\n";
        WriteOut(line);
    }

private:
    static std::string FileObject(const std::string &path, const FileRecord &record,
                                  const std::string &diff) {
        std::string line =
            JsonHead("file") + JsonPathField("path", path) + ",\"count\":" +
            (record.count < 0 ? std::string("null") : std::to_string(record.count)) +
            ",\"written\":" + JsonBool(record.written) + ",";
        line += record.backup.empty() ? "\"backup\":null" : JsonPathField("backup", record.backup);
        line += ",\"errors\":" + JsonErrors(record.errors, record.reasons);
        return line + "," + (diff.empty() ? "\"diff\":null" : JsonPathField("diff", diff)) + "}\n";
    }

    std::string diff_;
};

} // namespace

const char *ErrorCode(const std::string &text) {
    const ErrorKind *best = nullptr;
    for (const ErrorKind &kind : kErrorKinds) {
        size_t length = strlen(kind.text);
        if (text.compare(0, length, kind.text) == 0 && (!best || length > strlen(best->text)))
            best = &kind;
    }
    return best ? best->code : "error";
}

std::vector<std::string> ErrorCodes() {
    std::vector<std::string> codes;
    for (const ErrorKind &kind : kErrorKinds)
        codes.push_back(kind.code);
    codes.push_back("error");
    return codes;
}

void OutputSink::OnFileStart(size_t index, const std::string &path) {
    record_ = FileRecord();
    ShowProgress(index, path);
}

void OutputSink::OnError(size_t index, const std::string &path, const char *text) {
    OnErrorWithReason(index, path, text, "");
}

// The window's text, then the reason the system gave, as `sed` and `cp`
// say it.
void OutputSink::OnErrorWithReason(size_t, const std::string &path, const char *text,
                                   const std::string &reason) {
    ReportErrorBox(path, reason.empty() ? std::string(text) : std::string(text) + " (" + reason + ")");
    record_.errors.push_back(text);
    record_.reasons.push_back(reason);
    batch_->failed = true;
}

void OutputSink::OnBackupMade(size_t, const std::string &, const std::string &backupPath) {
    record_.backup = backupPath;
}

void OutputSink::OnWritten(size_t, const std::string &) {
    record_.written = true;
    batch_->changed = true;
}

void OutputSink::OnFileLine(size_t, const std::string &, int32_t count) {
    record_.count = count;
    regions_ += count;
}

void OutputSink::OnFileEnd(size_t, const std::string &) { ++batch_->done; }

void OutputSink::OnRecovered(size_t, const std::string &path) {
    Say(ShownPath(path) + ": put back the content it had before an earlier run was "
                          "stopped while it wrote the file");
}

void OutputSink::OnSummary(int32_t processed) { processed_ = processed; }

std::unique_ptr<OutputSink> MakeOutputSink(Batch *batch) {
    if (batch->options.json)
        return std::make_unique<JsonLinesSink>(batch);
    if (batch->options.diff)
        return std::make_unique<DiffSink>(batch);
    // Standard input's text takes standard output.
    return std::make_unique<PlainLogSink>(batch, IsFilter(batch->options) ? stderr : stdout);
}
