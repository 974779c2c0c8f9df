#include "batch/filter.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <memory>

#include "batch/output.h"
#include "batch/rules.h"
#include "batch/sinks.h"
#include "batch/words.h"
#include "engine/engine.h"
#include "platform/system/console.h"
#include "platform/system/errors.h"
#include "platform/system/memory.h"
#include "processing/run.h"
#include "processing/errors.h"

namespace {

// The first read asks for this much; the block then doubles, so that the
// room beyond the text never exceeds the text itself.
const size_t kFirstRead = 64 << 10;

// A file's limit (its size must fit in 32 bits) holds for standard input too.
const uint64_t kMostBytes = UINT32_MAX;

// Standard input, whole, into a content block with a NUL after it; false
// with what went wrong (its reason is the system's last).
bool ReadStandardInput(const BlockAllocator *memory, ContentBlock *content, RunError *error) {
    size_t room = kFirstRead;
    char *block = static_cast<char *>(memory->allocate(room));
    if (!block) {
        *error = RunError::NoMemory;
        return false;
    }
    size_t length = 0;
    for (;;) {
        if (length + 1 == room) {
            // Never past what a size_t holds (a 32-bit one, on Windows).
            uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(room) * 2, kMostBytes + 2);
            size_t more = static_cast<size_t>(std::min<uint64_t>(wanted, SIZE_MAX));
            void *grown = more > room ? memory->resize(block, more) : nullptr;
            if (!grown) {
                memory->release(block);
                *error = more > room ? RunError::NoMemory : RunError::BadSize;
                return false;
            }
            block = static_cast<char *>(grown);
            room = more;
        }
        ClearSystemError();
        size_t got = fread(block + length, 1, room - 1 - length, stdin);
        length += got;
        if (length > kMostBytes) {
            memory->release(block);
            *error = RunError::BadSize;
            return false;
        }
        if (got == 0) {
            if (ferror(stdin)) {
                memory->release(block);
                *error = RunError::ReadFailed;
                return false;
            }
            if (feof(stdin))
                break;
        }
    }
    block[length] = '\0';
    // The room read into but not filled goes back.
    if (void *fitted = memory->resize(block, length + 1))
        block = static_cast<char *>(fitted);
    *content = {block, length + 1, memory};
    return true;
}

// The rules, in order, on the content as the file path applies them;
// false when memory ran out.
bool Cut(const RuleTable &rules, ContentBlock *content, uint64_t *count) {
    bool ok = true;
    for (int32_t k = 0; k < rules.count; ++k) {
        const CutRule &rule = rules.rules[k];
        if (!rule.start[0] || !rule.end[0])
            continue; // a rule with an empty marker is passed over, as by the run
        size_t replaced = 0;
        if (!CutRegions(content, rule.start, rule.end, rule.replacement, &replaced))
            ok = false;
        *count += replaced;
    }
    return ok;
}

// The text on standard output, whole; false (the reason the system's last)
// when it could not all be written.
bool WriteStandardOutput(const char *text, size_t length) {
    ClearSystemError();
    size_t put = fwrite(text, 1, length, stdout);
    return fflush(stdout) == 0 && put == length && !ferror(stdout);
}

// What became of standard input.
struct Outcome {
    bool line = false; // the log has a line for it (it was read and cut)
    uint64_t count = 0;
    bool changed = false; // a region was cut: written out (or it would be)
    std::string before, after; // with --diff
};

// Standard input read, cut and written out; each error told to the sink
// as it comes, before the log begins, so that on standard error no box
// lands inside a line of the log.
Outcome Filter(const Options &options, const RuleTable &rules, OutputSink *sink) {
    const std::string path = kStandardInputPath;
    Outcome outcome;
    ContentBlock content = {nullptr, 0, g_blockAllocator};
    RunError error = RunError::ReadFailed;
    if (!ReadStandardInput(g_blockAllocator, &content, &error)) {
        sink->OnError(0, path, error, LastSystemError());
        return outcome;
    }
    if (options.diff)
        outcome.before.assign(content.data, content.size - 1);
    if (!Cut(rules, &content, &outcome.count)) {
        sink->OnError(0, path, RunError::CutNoMemory, "");
    } else if (outcome.count > INT32_MAX) {
        // A count the log cannot show is refused, as for a file: nothing
        // is written, not even the text as it came.
        sink->OnError(0, path, RunError::TooManyRegions, "");
        outcome.line = true;
        outcome.count = 0;
    } else {
        outcome.line = true;
        // The text goes out changed or not, as sed's does; a dry run
        // writes nothing, as for a file.
        if (options.dryRun || WriteStandardOutput(content.data, content.size - 1)) {
            outcome.changed = outcome.count > 0;
        } else {
            sink->OnError(0, path, RunError::WriteFailed, LastSystemError());
            outcome.count = 0;
        }
        if (outcome.changed && options.diff)
            outcome.after.assign(content.data, content.size - 1);
    }
    content.allocator->release(content.data);
    return outcome;
}

} // namespace

bool IsFilter(const Options &options) {
    return std::find(options.paths.begin(), options.paths.end(), kStandardInputPath) !=
           options.paths.end();
}

std::string FilterConflict(const Options &options) {
    if (!IsFilter(options))
        return "";
    if (options.paths.size() > 1 || !options.listFiles.empty())
        return Words("- (standard input to standard output) goes alone: no other PATH and no "
                     "--files-from (a file named - is ./-)");
    if (options.choice.recursive)
        return Words("-r walks folders: it takes no - (standard input)");
    if (options.restore)
        return Words("--restore puts backups back: - (standard input) has none");
    if ((options.diff || options.json) && !options.dryRun)
        return Words("with -, standard output gets the cut text: --diff and --json need -n or "
                     "--check");
    return "";
}

int RunFilter(Batch *batch) {
    int status = ChooseServer(batch);
    if (status >= 0)
        return status;
    UseBinaryStream(stdin);
    // One "file", standard input: the plan and the sink take it as a file
    // of the run, so that every output form shows it alike.
    const std::string path = kStandardInputPath;
    PlannedPath planned;
    planned.path = path;
    batch->paths.assign(1, planned);
    std::unique_ptr<OutputSink> sink = MakeOutputSink(batch);
    const Tally &tally = batch->tally;
    batch->rulesFit = LoadRules(*batch, &batch->rules) != 0;
    if (!batch->rulesFit) {
        sink->TooManyRules();
        sink->Finish();
        return EXIT_FAILED;
    }
    sink->OnFileStart(0, path);
    Outcome outcome = Filter(batch->options, batch->rules, sink.get());
    sink->Begin(1);
    if (outcome.changed) {
        sink->OnWritten(0, path);
        if (batch->options.diff)
            sink->OnChange(0, path, outcome.before, outcome.after);
    }
    if (outcome.line)
        sink->OnFileLine(0, path, static_cast<int32_t>(outcome.count));
    sink->OnFileEnd(0, path);
    sink->OnSummary(outcome.changed ? 1 : 0);
    sink->Finish();
    // A diff or JSON that took standard output must have got there too.
    const Options &options = batch->options;
    std::string reason = tally.logLostReason;
    ClearSystemError();
    bool lost = tally.logLost || fflush(stdout) != 0 || ferror(stdout);
    if (lost && reason.empty())
        reason = LastSystemError();
    if ((options.diff || options.json) && lost) {
        Say(reason.empty() ? Words("cannot write the log to standard output")
                           : Words("cannot write the log to standard output (%1)", {reason}));
        return EXIT_FAILED;
    }
    if (tally.errors)
        return EXIT_FAILED;
    return options.check && tally.written ? EXIT_WOULD_CHANGE : EXIT_DONE;
}
