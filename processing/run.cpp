#include "processing/run.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/engine.h"
#include "processing/texts.h"
#include "processing/write.h"

const char kTooManyRulesText[] = "このサーバーのルール数は上限の 20 を超えています。\r\n"
                                 "置換作業は行われませんでした。";

namespace {

// What one file's turn needs: the request's services and rules, the sink
// that hears about it, and the version of the file that was read.
struct FileTurn {
    const RunRequest &request;
    RunSink &sink;
    size_t index;
    const std::string &path;
    FileStamp stamp = {};
    // In a dry run, for a file listed again: the content the earlier turn
    // would have left (instead of what the file holds), and where this turn
    // leaves its own for a later one.
    const std::string *given = nullptr;
    std::optional<std::string> *leaves = nullptr;

    void Error(const char *text) { sink.OnError(index, path, text); }
};

int32_t RuleCount(const RunRequest &request) { return request.rules ? request.rules->count : 0; }

enum ReadResult { READ_FAILED, READ_CONTENT, READ_NO_REGION, READ_CUT };

// What a file's turn comes to, once its content was cut.
struct Outcome {
    uint64_t count = 0;
    int writeBack = WRITE_BACK_DONE; // or the write-back's failure
    const char *errorText = nullptr;
    bool written = false;
    std::string backupMade;
    std::string before, after; // with reportChanges
};

// The first rule (from 1) that finds a region in the file's bytes, or 0;
// `context` points to the rule table.
int FirstRuleWithRegion(const char *text, size_t length, void *context) {
    const RuleTable *rules = static_cast<const RuleTable *>(context);
    for (int32_t k = 0; rules && k < rules->count; ++k) {
        const CutRule &rule = rules->rules[k];
        if (rule.start[0] && rule.end[0] && HasRegion(text, length, rule.start, rule.end))
            return static_cast<int>(k) + 1;
    }
    return 0;
}

// Copies `length` bytes of a view into a new content block with a NUL
// after them; false when no memory could be had.
bool CopyIntoBlock(const RunRequest &request, const char *data, size_t length,
                   ContentBlock *content) {
    char *block = length < SIZE_MAX
                      ? static_cast<char *>(request.memory->allocate(length + 1))
                      : nullptr;
    if (!block)
        return false;
    memcpy(block, data, length);
    block[length] = '\0';
    *content = {block, length + 1, request.memory};
    return true;
}

// A mapped view of a file, given back when it goes or when asked.
struct MappedView {
    const FileOps *files;
    const void *view;
    uint64_t size;
    const char *text() const { return static_cast<const char *>(view); }
    void Release() {
        if (view)
            files->unmap(view, size);
        view = nullptr;
    }
    ~MappedView() { Release(); }
};

bool StreamFile(FileTurn &turn, MappedView &mapped, int rule, Outcome *outcome,
                ContentBlock *content, int *read);

// Reads the whole file into a new content block of size + 1 bytes, the
// last one a NUL, and notes the version read. A file that can be mapped is
// looked at in place first: when no rule finds a region in it, it is not
// read at all and its content is not needed (READ_NO_REGION); when one
// does, the file is cut from its view into its new file and written back
// (READ_CUT, with the outcome), and it is never read into fresh memory
// either. READ_FAILED (after an error) when anything falls short.
int ReadContent(FileTurn &turn, ContentBlock *content, Outcome *outcome) {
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
    MappedView mapped = {files, nullptr, size};
    if (files->mapForRead(file, size, &mapped.view)) {
        // A fault while looking (-1) sends the file down the ordinary way,
        // whose read then reports what went wrong.
        int found = LookAtView(mapped.view, size, FirstRuleWithRegion,
                               const_cast<RuleTable *>(turn.request.rules));
        if (found >= 0) {
            if (!files->close(file)) {
                turn.Error(kCloseFailed);
                return READ_FAILED;
            }
            int read = READ_NO_REGION;
            if (found > 0)
                StreamFile(turn, mapped, found - 1, outcome, content, &read);
            return read;
        }
        mapped.Release();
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

// The pieces of a cut on their way into the file's new content: written to
// the new file through a buffer of the run's own (a long piece straight
// from where it lies), and kept too where they are needed in memory.
struct Outlet {
    const RunRequest *request;
    FileHandle file = nullptr; // none in a dry run
    char *buffer = nullptr;
    size_t used = 0;
    uint64_t length = 0;         // bytes taken so far
    std::string *kept = nullptr; // all of them, when asked
    bool cancelled = false;
};

const size_t kOutletBuffer = 1 << 20;

int FlushOutlet(Outlet *out) {
    if (!out->file || out->used == 0)
        return 1;
    bool cancelled = false;
    int ok = WriteAll(out->request->files, out->file, out->length - out->used, out->buffer,
                      out->used, out->request, &cancelled);
    out->cancelled = out->cancelled || cancelled;
    out->used = 0;
    return ok;
}

int TakePiece(const char *piece, size_t length, void *context) {
    Outlet *out = static_cast<Outlet *>(context);
    if (out->kept)
        out->kept->append(piece, length);
    if (!out->file) {
        out->length += length;
        return 1;
    }
    if (length >= kOutletBuffer) {
        if (!FlushOutlet(out))
            return 0;
        bool cancelled = false;
        int ok = WriteAll(out->request->files, out->file, out->length, piece, length,
                          out->request, &cancelled);
        out->cancelled = out->cancelled || cancelled;
        out->length += length;
        return ok;
    }
    if (out->used + length > kOutletBuffer && !FlushOutlet(out))
        return 0;
    memcpy(out->buffer + out->used, piece, length);
    out->used += length;
    out->length += length;
    return 1;
}

struct ViewCut {
    const CutRule *rule;
    Outlet *outlet;
    size_t replaced = 0;
};

int CutView(const char *text, size_t length, void *context) {
    ViewCut *cut = static_cast<ViewCut *>(context);
    return CutRegionsInto(text, length, cut->rule->start, cut->rule->end, cut->rule->replacement,
                          TakePiece, cut->outlet, &cut->replaced);
}

// Applies the rules after `rule` to the new content so far, which `kept`
// holds or the new file of `out`, and puts their result in its place,
// adding their regions to `*count`. 1, or 0 (after an error) when memory
// ran out, or -1 when the new content could not be written.
int ApplyLaterRules(FileTurn &turn, int rule, Outlet *out, std::string *kept,
                     uint64_t *count) {
    const RunRequest &request = turn.request;
    RuleTable later;
    later.count = 0;
    for (int32_t k = rule + 1; k < RuleCount(request); ++k)
        if (request.rules->rules[k].start[0] && request.rules->rules[k].end[0])
            later.rules[later.count++] = request.rules->rules[k];
    if (later.count == 0)
        return 1;
    RunRequest rest = request;
    rest.rules = &later;
    // Most often no later rule finds anything: a look at the new content
    // tells, and nothing needs reading.
    ContentBlock content;
    bool copied = false;
    if (kept) {
        if (!FirstRuleWithRegion(kept->data(), kept->size(), &later))
            return 1;
        copied = CopyIntoBlock(request, kept->data(), kept->size(), &content);
    } else {
        const void *view = nullptr;
        if (out->length > 0 && request.files->mapForRead(out->file, out->length, &view)) {
            const char *text = static_cast<const char *>(view);
            size_t length = static_cast<size_t>(out->length);
            bool found = FirstRuleWithRegion(text, length, &later) != 0;
            copied = found && CopyIntoBlock(request, text, length, &content);
            request.files->unmap(view, out->length);
            if (!found)
                return 1;
        } else if (out->length < UINT32_MAX) {
            size_t length = static_cast<size_t>(out->length);
            char *block = static_cast<char *>(request.memory->allocate(length + 1));
            uint32_t got = 0;
            copied = block &&
                     request.files->read(out->file, block, static_cast<uint32_t>(length), &got) &&
                     got == length;
            if (copied) {
                block[length] = '\0';
                content = {block, length + 1, request.memory};
            } else if (block) {
                request.memory->release(block);
            }
        }
    }
    if (!copied) {
        turn.Error(kNoMemory);
        return 0;
    }
    uint64_t more = 0;
    if (!ApplyRules(rest, &content, &more)) {
        turn.Error(kCutNoMemory);
        request.memory->release(content.data);
        return 0;
    }
    bool ok = true;
    if (more > 0) {
        size_t length = content.size - 1;
        if (kept)
            kept->assign(content.data, length);
        if (out->file)
            ok = WriteAll(request.files, out->file, 0, content.data, length, &request,
                          &out->cancelled) &&
                 request.files->setLength(out->file, length);
        out->length = length;
        *count += more;
    }
    request.memory->release(content.data);
    return ok ? 1 : -1;
}

// The file's content cut from its view straight into its new file (with
// the first rule that finds a region, then the later ones), then put in
// the file's place: no copy of the file in fresh memory. False, with
// `*read` READ_CONTENT and the view copied into `content`, when the file
// must be written in place, which goes the ordinary way. Otherwise `*read`
// is READ_CUT with the outcome, or READ_FAILED after an error.
bool StreamFile(FileTurn &turn, MappedView &mapped, int rule, Outcome *outcome,
                ContentBlock *content, int *read) {
    const char *view = mapped.text();
    uint64_t size = mapped.size;
    const RunRequest &request = turn.request;
    const FileOps *files = request.files;
    std::string made;
    WriteJob job = {request, turn.path, turn.stamp, &made};
    char backupPath[PATH_BUFFER];
    char tempPath[kTempPathBuffer];
    Outlet out;
    out.request = &request;
    *read = READ_FAILED;
    if (!request.dryRun) {
        const char *errorText = kWriteFailed;
        int started =
            StartReplacement(job, request.backup, backupPath, tempPath, &out.file, &errorText);
        if (started == WRITE_IN_PLACE) {
            if (!CopyIntoBlock(request, view, static_cast<size_t>(size), content)) {
                turn.Error(kNoMemory);
                return true;
            }
            *read = READ_CONTENT;
            return false;
        }
        if (started != WRITE_BACK_DONE) {
            // Nothing was written: the file is as it was, its line shows 0.
            *read = READ_CUT;
            outcome->writeBack = started;
            outcome->errorText = errorText;
            outcome->count = 1;
            return true;
        }
        out.buffer = static_cast<char *>(request.memory->allocate(kOutletBuffer));
    }
    // A dry run keeps the new content for the later rules to look at.
    std::string keep;
    if (request.reportChanges || request.dryRun)
        out.kept = &keep;
    if (request.reportChanges)
        outcome->before.assign(view, static_cast<size_t>(size));
    auto drop = [&] {
        if (out.buffer)
            request.memory->release(out.buffer);
        if (out.file) {
            files->close(out.file);
            files->remove(tempPath);
        }
    };
    if (!request.dryRun && !out.buffer) {
        drop();
        turn.Error(kNoMemory);
        return true;
    }
    ViewCut cut = {&request.rules->rules[rule], &out};
    int cutOk = LookAtView(view, size, CutView, &cut);
    if (cutOk == 1)
        cutOk = FlushOutlet(&out);
    if (cutOk < 0) {
        // A fault in the view: another program cut the file short while it
        // was read.
        drop();
        turn.Error(kReadFailed);
        return true;
    }
    // Cut, but not written: the file is as it was, its line shows 0.
    auto notWritten = [&] {
        drop();
        *read = READ_CUT;
        outcome->count = outcome->count ? outcome->count : 1;
        outcome->writeBack = out.cancelled ? WRITE_BACK_CANCELLED : WRITE_BACK_FAILED;
        outcome->errorText = kWriteFailed;
        return true;
    };
    outcome->count = cut.replaced;
    if (cutOk != 1)
        return notWritten();
    int later = ApplyLaterRules(turn, rule, &out, out.kept, &outcome->count);
    if (later == 0) {
        drop();
        return true;
    }
    if (later < 0)
        return notWritten();

    if (request.memory && out.buffer) {
        request.memory->release(out.buffer);
        out.buffer = nullptr;
    }
    // Windows lets no file in view be replaced: the view goes first.
    mapped.Release();
    *read = READ_CUT;
    if (request.reportChanges || turn.leaves)
        outcome->after = keep;
    if (outcome->count > request.mostRegions || request.dryRun) {
        outcome->writeBack = WRITE_BACK_DONE;
        if (out.file) {
            files->close(out.file);
            files->remove(tempPath);
        }
        return true;
    }
    const char *errorText = kWriteFailed;
    int result = CommitReplacement(job, out.file, tempPath, request.backup, backupPath, &errorText);
    if (result == WRITE_IN_PLACE) {
        // A second name came to the file meanwhile: its new content goes in
        // place, from the new file.
        ContentBlock fresh;
        FileHandle temp = files->openSingle(tempPath);
        uint32_t got = 0;
        char *block = temp && out.length < UINT32_MAX
                          ? static_cast<char *>(request.memory->allocate(
                                static_cast<size_t>(out.length) + 1))
                          : nullptr;
        bool loaded = block && files->read(temp, block, static_cast<uint32_t>(out.length), &got) &&
                      got == out.length;
        if (temp)
            files->close(temp);
        files->remove(tempPath);
        if (!loaded) {
            if (block)
                request.memory->release(block);
            result = WRITE_BACK_FAILED;
        } else {
            fresh = {block, static_cast<size_t>(out.length) + 1, request.memory};
            result = WriteInPlace(job, fresh.data, fresh.size - 1, request.backup, &errorText);
            request.memory->release(fresh.data);
        }
    }
    outcome->writeBack = result;
    outcome->errorText = errorText;
    outcome->backupMade = made;
    return true;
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
    if (!request.dryRun) {
        int recovery = RecoverFromJournal(request, turn.path);
        if (recovery == RECOVERY_STUCK) {
            turn.Error(kJournalStuck);
            return true;
        }
        if (recovery == RECOVERY_DONE)
            turn.sink.OnRecovered(turn.index, turn.path);
        DropBackupOfStoppedRun(request, turn.path);
    }
    ContentBlock content = {nullptr, 0, request.memory};
    Outcome outcome;
    int read = READ_CONTENT;
    if (!turn.given) {
        read = ReadContent(turn, &content, &outcome);
    } else if (!CopyIntoBlock(request, turn.given->data(), turn.given->size(), &content)) {
        turn.Error(kNoMemory);
        return true;
    }
    if (read == READ_FAILED)
        return true;
    if (read == READ_NO_REGION) {
        turn.sink.OnFileLine(turn.index, turn.path, 0);
        return true;
    }
    if (read == READ_CONTENT) {
        // The old content, for a caller that shows what changed.
        if (request.reportChanges)
            outcome.before.assign(content.data, content.size - 1);
        if (!ApplyRules(request, &content, &outcome.count)) {
            turn.Error(kCutNoMemory);
            request.memory->release(content.data);
            return true;
        }
        if (outcome.count > 0 && outcome.count <= request.mostRegions && !request.dryRun) {
            outcome.errorText = kWriteFailed;
            outcome.writeBack =
                WriteBack(request, turn.path.c_str(), turn.stamp, content.data, content.size - 1,
                          &outcome.errorText, &outcome.backupMade);
        }
        if (request.reportChanges || turn.leaves)
            outcome.after.assign(content.data, content.size - 1);
        request.memory->release(content.data);
    }
    uint64_t count = outcome.count;
    if (count > request.mostRegions) {
        turn.Error(kTooManyRegions);
        count = 0;
    } else if (count > 0) {
        switch (outcome.writeBack) {
        case WRITE_BACK_DONE:
            outcome.written = true;
            break;
        case WRITE_BACK_CLOSE_FAILED:
            turn.Error(kWriteCloseFailed);
            outcome.written = true;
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
            return false; // abandoned: no line
        default:
            turn.Error(outcome.errorText ? outcome.errorText : kWriteFailed);
            count = 0;
            break;
        }
    }
    if (outcome.written) {
        ++*processed;
        if (!outcome.backupMade.empty())
            turn.sink.OnBackupMade(turn.index, turn.path, outcome.backupMade);
        turn.sink.OnWritten(turn.index, turn.path);
        if (request.reportChanges)
            turn.sink.OnChange(turn.index, turn.path, outcome.before, outcome.after);
    }
    turn.sink.OnFileLine(turn.index, turn.path, static_cast<int32_t>(count));
    if (turn.leaves) {
        if (outcome.written)
            *turn.leaves = std::move(outcome.after);
        else if (turn.given)
            *turn.leaves = *turn.given;
    }
    return true;
}

} // namespace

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

// A dry run changes no file, so a file listed again would be counted anew
// from its old content: each turn leaves the content it would have written
// for the next turn on the same file.
struct DryRunCarry {
    std::vector<std::optional<std::string>> left; // by turn
    std::vector<bool> needed;                     // a later turn takes it

    DryRunCarry(const RunRequest &request, const std::vector<size_t> &earlier) {
        if (!request.dryRun)
            return;
        left.resize(earlier.size());
        needed.assign(earlier.size(), false);
        for (size_t e : earlier)
            if (e != SIZE_MAX)
                needed[e] = true;
    }
    // The earlier turn is over before this one begins.
    void Prepare(FileTurn *turn, const std::vector<size_t> &earlier) {
        if (left.empty())
            return;
        size_t e = earlier[turn->index];
        if (e != SIZE_MAX && left[e])
            turn->given = &*left[e];
        if (needed[turn->index])
            turn->leaves = &left[turn->index];
    }
    // Nobody needs it once the next turn has begun with it.
    void Done(size_t index, const std::vector<size_t> &earlier) {
        if (!left.empty() && earlier[index] != SIZE_MAX)
            left[earlier[index]].reset();
    }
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
void RunInParallel(const RunRequest &request, RunSink &sink, const std::vector<size_t> &earlier,
                   DryRunCarry &carry, int32_t *processed) {
    size_t count = request.paths.size();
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
                carry.Prepare(&fileTurn, earlier);
                finished = ProcessFile(fileTurn, &turn.written);
                carry.Done(i, earlier);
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
    bool parallel = request.jobs > 1 && request.paths.size() > 1;
    std::vector<size_t> earlier;
    if (parallel || request.dryRun)
        earlier = EarlierTurns(request);
    DryRunCarry carry(request, earlier);
    if (parallel) {
        RunInParallel(request, sink, earlier, carry, &processed);
    } else {
        for (size_t i = 0; i < request.paths.size() && !Cancelled(request); ++i) {
            FileTurn turn = {request, sink, i, request.paths[i]};
            carry.Prepare(&turn, earlier);
            if (ProcessFile(turn, &processed))
                sink.OnFileEnd(i, request.paths[i]);
            carry.Done(i, earlier);
        }
    }
    sink.OnSummary(processed);
    return 1;
}
