#include "processing/run.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "engine/engine.h"
#include "platform/system/environment.h"
#include "platform/system/errors.h"
#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"
#include "processing/backups.h"
#include "processing/groupcommit.h"
#include "processing/journal.h"
#include "processing/leftovers.h"
#include "processing/texts.h"
#include "processing/writeback.h"

const char kTooManyRulesText[] = "このサーバーのルール数は上限の 20 を超えています。\r\n"
                                 "置換作業は行われませんでした。";

WriteServices RunRequest::Services() const { return {files, memory, cancel, nullptr}; }

namespace {

bool Cancelled(const RunRequest &request) { return request.cancel && request.cancel->load(); }

// What one file's turn needs: the request's services and rules, the sink
// that hears about it, and the version of the file that was read.
struct FileTurn {
    const RunRequest &request;
    const WriteServices &services;
    // The paths for which a stopped run's working files were found.
    const std::set<std::string> &stopped;
    RunSink &sink;
    size_t index;
    const std::string &path; // as the sink is told it
    FileStamp stamp = {};
    // The name the file operations are given: the path itself, or, for a
    // file found under a folder, the path through that folder's hold.
    std::string at;
    // For a file found under a folder: its identity as found there.
    bool found = false;
    FileStamp foundAs = {};

    // The bytes of `at` before its file name.
    size_t atFolder = 0;

    // A name of the operations' (beside the file) as the sink is told it.
    std::string Shown(const std::string &name) const {
        size_t folder = FolderLength(path);
        if (at.compare(0, atFolder, path, 0, folder) == 0 && atFolder == folder)
            return name;
        if (name.compare(0, atFolder, at, 0, atFolder) != 0)
            return name;
        return path.substr(0, folder) + name.substr(atFolder);
    }
    // The bytes of the folder part of `name`, taken by characters (a
    // Shift-JIS trail byte may be a backslash); 0 for a bare name.
    static size_t FolderLength(const std::string &name) {
        std::string folder = FromFilesystemPath(ToFilesystemPath(name).parent_path());
        return name.compare(0, folder.size(), folder) == 0 ? folder.size() : 0;
    }
    // In a dry run, for a file listed again: the content the earlier turn
    // would have left (instead of what the file holds), and where this turn
    // leaves its own for a later one.
    const std::string *given = nullptr;
    std::optional<std::string> *leaves = nullptr;

    // An error box's text, with the reason the system gave where the error
    // is a failed call's.
    void Error(const char *text) {
        bool call = text == kOpenFailed || text == kReadFailed || text == kWriteFailed ||
                    text == kWriteDamaged || text == kCloseFailed || text == kWriteCloseFailed ||
                    text == kBadSize || text == kJournalStuck || text == kNoMemory;
        sink.OnErrorWithReason(index, path, text, call ? LastSystemError() : std::string());
    }
};

enum class Read { Failed, Content, NoRegion, Cut };

// What a file's turn comes to, once its content was cut.
struct Outcome {
    uint64_t count = 0;
    WriteResult writeBack = WriteResult::Done;
    const char *errorText = nullptr;
    bool written = false;
    std::string backupMade;
    std::string before, after; // with reportChanges
};

// The rules from `from` on, as the engine and the looks at a view take them.
struct LaterRules {
    const RuleTable *rules;
    int32_t from;
};

bool Applies(const CutRule &rule) { return rule.start[0] && rule.end[0]; }

// The first rule (from 1, counting from `from`) that finds a region in the
// file's bytes, or 0; `context` points to the LaterRules.
int FirstRuleWithRegion(const char *text, size_t length, void *context) {
    const LaterRules *later = static_cast<const LaterRules *>(context);
    for (int32_t k = later->from; later->rules && k < later->rules->count; ++k) {
        const CutRule &rule = later->rules->rules[k];
        if (Applies(rule) && HasRegion(text, length, rule.start, rule.end))
            return static_cast<int>(k - later->from) + 1;
    }
    return 0;
}

// Copies `length` bytes into a new content block with a NUL after them;
// false when no memory could be had.
bool CopyIntoBlock(const BlockAllocator *memory, const char *data, size_t length,
                   ContentBlock *content) {
    char *block = length < SIZE_MAX ? static_cast<char *>(memory->allocate(length + 1)) : nullptr;
    if (!block)
        return false;
    memcpy(block, data, length);
    block[length] = '\0';
    *content = {block, length + 1, memory};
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

Read StreamFile(FileTurn &turn, MappedView &mapped, int rule, Outcome *outcome);

// With several jobs, files from this size on are mapped, smaller ones read
// (and held while they wait for the disk: this bounds that memory).
const uint64_t kMapFrom = 256 << 10;

// Reads the whole file into a new content block of size + 1 bytes, the
// last one a NUL, and notes the version read. A file that can be mapped is
// looked at in place first: when no rule finds a region in it, it is not
// read at all and its content is not needed (Read::NoRegion); when one
// does, the file is cut from its view straight into its new content and
// written back (Read::Cut, with the outcome), and it is never read into
// fresh memory either. Read::Failed (after an error) when anything falls
// short.
Read ReadContent(FileTurn &turn, ContentBlock *content, Outcome *outcome) {
    const FileOps *files = turn.services.files;
    const BlockAllocator *memory = turn.services.memory;
    const char *path = turn.at.c_str();
    // A run that changes nothing creates nothing either: a missing file is
    // taken for the empty file the run would make of it.
    if (turn.request.dryRun && !files->nameTaken(path))
        return Read::NoRegion;
    ClearSystemError(); // what the looks before it left is no reason of the open's
    // A file found under a folder is opened only as the regular file found
    // there: a link, FIFO or device put in its place is never opened.
    FileHandle file = turn.found ? files->openFound(path, &turn.foundAs, 1)
                                 : files->openForRead(path);
    if (!file) {
        turn.Error(kOpenFailed);
        return Read::Failed;
    }
    uint64_t size = 0;
    if (!files->size(file, &size) || size > UINT32_MAX || !files->stamp(file, &turn.stamp)) {
        files->close(file);
        turn.Error(kBadSize);
        return Read::Failed;
    }
    // Whatever the backend's open could tell, never another file than the
    // one found.
    if (turn.found && (turn.stamp.device != turn.foundAs.device ||
                       turn.stamp.inode != turn.foundAs.inode)) {
        files->close(file);
        turn.Error(kOpenFailed);
        return Read::Failed;
    }
    MappedView mapped = {files, nullptr, size};
    // Several jobs share one address space, which a mapping and its removal
    // hold for all of them: a small file costs them less read.
    bool map = turn.request.jobs <= 1 || size >= kMapFrom;
    if (map && files->mapForRead(file, size, &mapped.view)) {
        // A fault while looking (-1) sends the file down the ordinary way,
        // whose read then reports what went wrong.
        LaterRules all = {turn.request.rules, 0};
        int found = LookAtView(mapped.view, size, FirstRuleWithRegion, &all);
        if (found >= 0) {
            if (!files->close(file)) {
                turn.Error(kCloseFailed);
                return Read::Failed;
            }
            return found > 0 ? StreamFile(turn, mapped, found - 1, outcome) : Read::NoRegion;
        }
        mapped.Release();
    }
    char *block = size < SIZE_MAX
                      ? static_cast<char *>(memory->allocate(static_cast<size_t>(size) + 1))
                      : nullptr;
    if (!block) {
        turn.Error(kNoMemory);
        files->close(file);
        return Read::Failed;
    }
    uint32_t got = 0;
    int readOk = files->read(file, block, static_cast<uint32_t>(size), &got) && got == size;
    int closeOk = files->close(file);
    if (!readOk || !closeOk) {
        turn.Error(readOk ? kCloseFailed : kReadFailed);
        memory->release(block);
        return Read::Failed;
    }
    block[size] = '\0';
    *content = {block, static_cast<size_t>(size) + 1, memory};
    return Read::Content;
}

// Applies the rules from `from` on, in order, adding their regions to
// `*count`; false when one of them ran out of memory (the later ones still
// run).
bool ApplyRules(const RuleTable *rules, int32_t from, ContentBlock *content, uint64_t *count) {
    bool ok = true;
    for (int32_t k = from; rules && k < rules->count; ++k) {
        const CutRule &rule = rules->rules[k];
        if (!Applies(rule))
            continue;
        size_t replaced = 0;
        if (!CutRegions(content, rule.start, rule.end, rule.replacement, &replaced))
            ok = false;
        *count += replaced;
    }
    return ok;
}

// Where the pieces of a cut go: into the file's replacement (none in a dry
// run), and kept in memory too where they are needed there.
struct NewContent {
    Replacement *replacement = nullptr;
    std::string *kept = nullptr;
    uint64_t length = 0;
    // Once a later rule's start marker was seen in the pieces, the rest of
    // them need not be written: the content goes in anew from a block.
    const MarkerWatch *watch = nullptr;
    bool unwritten = false;
};

int TakePiece(const char *piece, size_t length, void *context) {
    NewContent *out = static_cast<NewContent *>(context);
    if (out->kept)
        out->kept->append(piece, length);
    out->length += length;
    if (out->watch && out->watch->seen) {
        out->unwritten = true;
        return 1;
    }
    return !out->replacement || out->replacement->Put(piece, length);
}

struct ViewCut {
    const CutRule *rule;
    PieceSink sink;
    void *out;
    MarkerWatch *watch = nullptr;
    size_t replaced = 0;
};

int CutView(const char *text, size_t length, void *context) {
    ViewCut *cut = static_cast<ViewCut *>(context);
    return CutRegionsInto(text, length, cut->rule->start, cut->rule->end, cut->rule->replacement,
                          cut->sink, cut->out, &cut->replaced, cut->watch);
}

// The start markers of the rules after `rule` that are applied, which the
// first cut watches for in what it gives out.
struct LaterStarts {
    const char *markers[kMostWatched];
    MarkerWatch watch = {markers, 0, 0};
    LaterStarts(const RuleTable *rules, int rule) {
        for (int32_t k = rule + 1; rules && k < rules->count; ++k) {
            if (!Applies(rules->rules[k]))
                continue;
            if (watch.count == kMostWatched) {
                watch.seen = 1; // more than can be watched: taken as found
                break;
            }
            markers[watch.count++] = rules->rules[k].start;
        }
    }
};

// Copies pieces into a block made for them.
struct BlockFill {
    char *at;
    size_t room;
};

int FillBlock(const char *piece, size_t length, void *context) {
    BlockFill *fill = static_cast<BlockFill *>(context);
    if (length > fill->room)
        return 0;
    memcpy(fill->at, piece, length);
    fill->at += length;
    fill->room -= length;
    return 1;
}

enum class Later { Done, NoMemory, ReadFailed, NotWritten };

// Applies the rules after `rule` to the new content so far and puts their
// result in its place, adding their regions to `*count`. Most often no
// later rule can find anything: there is none, or the first cut, watching
// what it gave out, saw none of their start markers in it. Only when one
// was seen is the new content made in a block, cut again from the view
// (never read back from the new file), and the view given back before the
// later rules work on the block.
Later ApplyLaterRules(FileTurn &turn, int rule, NewContent *out, MappedView &mapped,
                      const MarkerWatch &watch, uint64_t *count) {
    LaterRules later = {turn.request.rules, rule + 1};
    const BlockAllocator *memory = turn.services.memory;
    ContentBlock content = {nullptr, 0, memory};
    if (out->kept) {
        if (!FirstRuleWithRegion(out->kept->data(), out->kept->size(), &later))
            return Later::Done;
        if (!CopyIntoBlock(memory, out->kept->data(), out->kept->size(), &content)) {
            turn.Error(kNoMemory);
            return Later::NoMemory;
        }
    } else {
        if (watch.count == 0 || !watch.seen)
            return Later::Done;
        if (out->replacement->Broken())
            return Later::NotWritten; // the new content could not be written: the commit says so
        size_t length = static_cast<size_t>(out->length);
        char *block = out->length < SIZE_MAX
                          ? static_cast<char *>(memory->allocate(length + 1))
                          : nullptr;
        if (!block) {
            turn.Error(kNoMemory);
            return Later::NoMemory;
        }
        BlockFill fill = {block, length};
        ViewCut again = {&turn.request.rules->rules[rule], FillBlock, &fill};
        int made = LookAtView(mapped.view, mapped.size, CutView, &again);
        // The view is done with: the block alone holds the file from now on.
        mapped.Release();
        if (made != 1 || fill.room != 0) {
            // The file changed under its view since the first cut.
            memory->release(block);
            turn.Error(kReadFailed);
            return Later::ReadFailed;
        }
        block[length] = '\0';
        content = {block, length + 1, memory};
    }
    uint64_t more = 0;
    if (!ApplyRules(later.rules, later.from, &content, &more)) {
        turn.Error(kCutNoMemory);
        memory->release(content.data);
        return Later::NoMemory;
    }
    bool ok = true;
    if (more > 0 || out->unwritten) {
        size_t length = content.size - 1;
        if (out->kept)
            out->kept->assign(content.data, length);
        if (out->replacement)
            ok = out->replacement->PutAnew(content.data, length);
        out->length = length;
        out->unwritten = false;
        *count += more;
    }
    memory->release(content.data);
    return ok ? Later::Done : Later::NotWritten;
}

// The file's content cut from its view straight into its new content
// (with the first rule that finds a region, then the later ones), then put
// in the file's place: no copy of the file in fresh memory. Read::Cut with
// the outcome, or Read::Failed after an error.
Read StreamFile(FileTurn &turn, MappedView &mapped, int rule, Outcome *outcome) {
    const RunRequest &request = turn.request;
    Replacement replacement(turn.services, request.backup);
    NewContent out;
    if (!request.dryRun) {
        const char *errorText = kWriteFailed;
        WriteResult begun = replacement.Begin(turn.at, turn.stamp, &errorText);
        if (begun != WriteResult::Done) {
            if (errorText == kNoMemory) {
                turn.Error(kNoMemory);
                return Read::Failed;
            }
            // Nothing was written: the file is as it was, its line shows 0.
            outcome->count = 1;
            outcome->writeBack = begun;
            outcome->errorText = errorText;
            return Read::Cut;
        }
        out.replacement = &replacement;
    }
    // A dry run keeps the new content for the later rules to look at.
    std::string keep;
    if (request.reportChanges || request.dryRun)
        out.kept = &keep;
    if (request.reportChanges)
        outcome->before.assign(mapped.text(), static_cast<size_t>(mapped.size));
    // The later rules' start markers are looked for while the pieces go
    // out, where nothing else keeps them.
    LaterStarts starts(request.rules, rule);
    ViewCut cut = {&request.rules->rules[rule], TakePiece, &out};
    if (!out.kept)
        out.watch = cut.watch = &starts.watch;
    int cutOk = LookAtView(mapped.view, mapped.size, CutView, &cut);
    if (cutOk < 0) {
        // A fault in the view: another program cut the file short while it
        // was read.
        turn.Error(kReadFailed);
        return Read::Failed;
    }
    outcome->count = cut.replaced;
    if (cutOk != 1 && outcome->count == 0)
        outcome->count = 1; // not written: the commit says why
    if (cutOk == 1) {
        Later later = ApplyLaterRules(turn, rule, &out, mapped, starts.watch, &outcome->count);
        if (later == Later::NoMemory || later == Later::ReadFailed)
            return Read::Failed;
    }
    // Windows lets no file in view be replaced: the view goes first.
    mapped.Release();
    if (request.reportChanges || turn.leaves)
        outcome->after = keep;
    if (outcome->count > request.mostRegions || request.dryRun)
        return Read::Cut;
    // A cut that could not be kept is reported by the commit, which then
    // writes nothing.
    const char *errorText = kWriteFailed;
    outcome->writeBack = replacement.Commit(&outcome->backupMade, &errorText);
    outcome->errorText = errorText;
    return Read::Cut;
}

// A folder's hold, let go when it goes.
struct FolderHold {
    const FileOps *files;
    FileHandle hold = nullptr;
    explicit FolderHold(const FileOps *ops) : files(ops) {}
    ~FolderHold() {
        if (hold)
            files->releaseFolder(hold);
    }
};

// Where the turn's file is for the file operations. A file found under a
// folder is reached through a hold of its own folder that follows no link
// below the folder given, and must still be a regular file there; a swap
// after the listing makes it fail, never move elsewhere. False after an
// error.
bool Reach(FileTurn &turn, FolderHold *hold) {
    const FileOps *files = turn.services.files;
    size_t beneath = turn.index < turn.request.beneath.size() ? turn.request.beneath[turn.index] : 0;
    size_t folder = FileTurn::FolderLength(turn.path);
    turn.at = turn.path;
    turn.atFolder = folder;
    if (beneath > 0) {
        char named[kTempPathBuffer];
        if (folder == 0 || folder < beneath ||
            !(hold->hold = files->holdFolder(turn.path.substr(0, folder).c_str(), beneath, named,
                                             sizeof named))) {
            turn.Error(kOpenFailed);
            return false;
        }
        turn.at = std::string(named) + turn.path.substr(folder);
        turn.atFolder = strlen(named);
        turn.found = true;
    }
    // Our own names are made from the name the file system knows the file
    // by, whatever spelling was listed (a short name, a trailing dot), so
    // that every spelling finds them; a name with no exact form is no name
    // of a file.
    char real[kTempPathBuffer];
    if (!files->realName(turn.at.c_str(), real, sizeof real) ||
        strncmp(real, turn.at.c_str(), turn.atFolder) != 0) {
        turn.Error(kOpenFailed);
        return false;
    }
    turn.at = real;
    if (turn.found && !files->stampName(turn.at.c_str(), &turn.foundAs)) {
        turn.Error(kOpenFailed); // a link, or no file at all
        return false;
    }
    return true;
}

// One file's turn; false when it was abandoned because the run was asked
// to stop.
bool ProcessFile(FileTurn &turn, int32_t *processed) {
    const RunRequest &request = turn.request;
    const WriteServices &services = turn.services;
    turn.sink.OnFileStart(turn.index, turn.path);
    ClearSystemError(); // no reason of an earlier file's for this one's errors
    if (turn.path.size() >= PATH_BUFFER) {
        turn.Error(kPathTooLong);
        return true;
    }
    FolderHold hold(services.files);
    if (!Reach(turn, &hold))
        return true;
    if (!request.dryRun) {
        Recovery recovery = RecoverFromJournal(services, turn.at);
        if (recovery == Recovery::Stuck) {
            turn.Error(kJournalStuck);
            return true;
        }
        if (recovery == Recovery::Done)
            turn.sink.OnRecovered(turn.index, turn.path);
        if (turn.stopped.count(turn.path))
            DropBackupOfStoppedRun(services, turn.at);
    }
    ContentBlock content = {nullptr, 0, services.memory};
    Outcome outcome;
    Read read = Read::Content;
    if (!turn.given) {
        read = ReadContent(turn, &content, &outcome);
    } else if (!CopyIntoBlock(services.memory, turn.given->data(), turn.given->size(), &content)) {
        turn.Error(kNoMemory);
        return true;
    }
    if (read == Read::Failed)
        return true;
    if (read == Read::NoRegion) {
        turn.sink.OnFileLine(turn.index, turn.path, 0);
        return true;
    }
    if (read == Read::Content) {
        // The old content, for a caller that shows what changed.
        if (request.reportChanges)
            outcome.before.assign(content.data, content.size - 1);
        if (!ApplyRules(request.rules, 0, &content, &outcome.count)) {
            turn.Error(kCutNoMemory);
            services.memory->release(content.data);
            return true;
        }
        if (outcome.count > 0 && outcome.count <= request.mostRegions && !request.dryRun) {
            outcome.errorText = kWriteFailed;
            outcome.writeBack =
                WriteBack(services, request.backup, turn.at.c_str(), turn.stamp, content.data,
                          content.size - 1, &outcome.errorText, &outcome.backupMade);
        }
        if (request.reportChanges || turn.leaves)
            outcome.after.assign(content.data, content.size - 1);
        services.memory->release(content.data);
    }
    uint64_t count = outcome.count;
    if (count > request.mostRegions) {
        turn.Error(kTooManyRegions);
        count = 0;
    } else if (count > 0) {
        switch (outcome.writeBack) {
        case WriteResult::Done:
            outcome.written = true;
            break;
        case WriteResult::CloseFailed:
            turn.Error(kWriteCloseFailed);
            outcome.written = true;
            break;
        case WriteResult::Changed:
            turn.Error(kChanged);
            count = 0;
            break;
        case WriteResult::BackupFailed:
            turn.Error(kBackupFailed);
            turn.Error(kBackupNotReplaced);
            count = 0;
            break;
        case WriteResult::Cancelled:
            return false; // abandoned: no line
        case WriteResult::Failed:
            turn.Error(outcome.errorText ? outcome.errorText : kWriteFailed);
            count = 0;
            break;
        }
    }
    if (outcome.written) {
        ++*processed;
        if (!outcome.backupMade.empty())
            turn.sink.OnBackupMade(turn.index, turn.path, turn.Shown(outcome.backupMade));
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
        std::string after; // the new content, or the error's reason
    };

    void OnFileStart(size_t, const std::string &) override { events.push_back({Event::START}); }
    void OnError(size_t, const std::string &, const char *text) override {
        events.push_back({Event::ERROR, text, 0});
    }
    void OnErrorWithReason(size_t, const std::string &, const char *text,
                           const std::string &reason) override {
        events.push_back({Event::ERROR, text, 0, reason});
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
                sink.OnErrorWithReason(index, path, event.text.c_str(), event.after);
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

// A key that two names the file system takes for one always share (and
// few others do): where case counts, the name itself; elsewhere its ASCII
// letters folded, the characters of scripts without case as they are, and
// every other character as one mark, with i and s, which a dotless i or a
// long s may fold to.
std::string NameKey(const std::string &name) {
    if (!FileNamesIgnoreCase())
        return name;
    std::string key;
    std::filesystem::path wide = ToFilesystemPath(name);
    for (auto unit : wide.native()) {
        uint32_t u = static_cast<std::make_unsigned_t<decltype(unit)>>(unit);
        bool caseless = (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) ||
                        (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                        (u >= 0xFF61 && u <= 0xFF9F);
        if (u >= 'A' && u <= 'Z')
            u += 'a' - 'A';
        if (u == 'i' || u == 's' || (u >= 0x80 && !caseless))
            u = 0x80;
        key += static_cast<char>(u >> 8 & 0xFF);
        key += static_cast<char>(u & 0xFF);
    }
    return key;
}

// Sets of turns, joined.
class TurnSets {
public:
    explicit TurnSets(size_t count) : parent_(count) {
        for (size_t i = 0; i < count; ++i)
            parent_[i] = i;
    }
    size_t Find(size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]]; // halves the way for the next look
            i = parent_[i];
        }
        return i;
    }
    void Join(size_t a, size_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b)
            parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<size_t> parent_;
};

struct TurnOrder {
    // For each path, the last earlier one that names the same file (by its
    // identity, or by the very same name for a file yet to be made);
    // SIZE_MAX for none.
    std::vector<size_t> earlier;
    // With several jobs: the earlier turn each must wait for (SIZE_MAX for
    // none), so that the turns whose outcome may hang on one another come
    // in the list's order, as with one job.
    std::vector<size_t> after;
};

// Which turns hang on which. Besides the turns of one file, a file and
// another entry that names one of our own names beside it (a backup's, the
// journal's, a working name): the file's backup may take that name, or
// find it taken because that entry's open made the file. Two spellings of
// a file yet to be made are one file too. All other turns run freely. One
// pass over the paths and a look-up for each entry named as ours: a huge
// list costs little more than the identities it needs anyway.
TurnOrder OrderTurns(const RunRequest &request, bool parallel) {
    size_t count = request.paths.size();
    const FileOps *files = request.files;
    TurnOrder order;
    order.earlier.assign(count, SIZE_MAX);
    std::map<std::pair<uint64_t, uint64_t>, size_t> byIdentity;
    std::map<std::string_view, size_t> byName; // the request's own paths, not copies
    TurnSets sets(parallel ? count : 0);
    // The files yet to be made, by the names their opens will give them:
    // one entry for each, however often it is listed.
    std::map<std::string, std::vector<std::pair<size_t, std::string>>> missing;
    auto findMissing = [&](const std::string &name) -> size_t {
        auto at = missing.find(NameKey(name));
        if (at != missing.end())
            for (const auto &[j, real] : at->second)
                if (SameFileName(real, name))
                    return j;
        return SIZE_MAX;
    };
    // The entries named as ours, with NAME (our suffixes end the name, so
    // its folder comes along).
    std::vector<std::pair<size_t, std::string>> ours;
    char real[kTempPathBuffer];
    for (size_t i = 0; i < count; ++i) {
        const std::string &path = request.paths[i];
        size_t &earlier = order.earlier[i];
        FileStamp stamp;
        bool exists = files->stampPath(path.c_str(), &stamp);
        if (exists) {
            auto [at, fresh] = byIdentity.try_emplace({stamp.device, stamp.inode}, i);
            if (!fresh) {
                earlier = at->second;
                at->second = i;
            }
        }
        auto [at, fresh] = byName.try_emplace(path, i);
        if (!fresh) {
            earlier = std::max(earlier == SIZE_MAX ? 0 : earlier, at->second);
            at->second = i;
        }
        if (!parallel)
            continue;
        if (earlier != SIZE_MAX)
            sets.Join(i, earlier);
        std::string name = path;
        if (!exists) {
            if (!files->realName(path.c_str(), real, sizeof real))
                continue; // never reached, never made
            name = real;
            size_t same = findMissing(name);
            if (same != SIZE_MAX)
                sets.Join(i, same);
            else
                missing[NameKey(name)].push_back({i, name});
        }
        OwnName own = ClassifyOwnName(name);
        if (own.kind == OwnKind::Backup || own.kind == OwnKind::Journal ||
            own.kind == OwnKind::Working)
            ours.push_back({i, own.of});
    }
    if (!parallel)
        return order;
    for (const auto &[i, of] : ours) {
        FileStamp stamp;
        if (files->stampPath(of.c_str(), &stamp)) {
            auto at = byIdentity.find({stamp.device, stamp.inode});
            if (at != byIdentity.end())
                sets.Join(i, at->second);
        } else if (files->realName(of.c_str(), real, sizeof real)) {
            size_t same = findMissing(real);
            if (same != SIZE_MAX)
                sets.Join(i, same);
        }
    }
    order.after.assign(count, SIZE_MAX);
    std::vector<size_t> last(count, SIZE_MAX); // by set
    for (size_t i = 0; i < count; ++i) {
        size_t set = sets.Find(i);
        order.after[i] = last[set];
        last[set] = i;
    }
    return order;
}

// The jobs' turns at work: a thread takes one before it works on a file
// and gives it back while it waits for the disk. A thread back from the
// disk goes before one that would begin a file: its file is nearly done,
// and the files passed on wait for it.
class Slots {
public:
    explicit Slots(unsigned count) : free_(count) {}
    void Acquire(bool back = false) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (back) {
            ++back_;
            backFreed_.wait(lock, [&] { return free_ > 0; });
            --back_;
        } else {
            freed_.wait(lock, [&] { return free_ > 0 && back_ == 0; });
        }
        --free_;
        if (free_ > 0 && back_ == 0)
            freed_.notify_one();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
        if (back_ > 0)
            backFreed_.notify_one();
        else
            freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_, backFreed_;
    unsigned free_;
    unsigned back_ = 0; // threads back from the disk, waiting
};

// Several files at once: workers take the paths in order, each file's
// events wait in a recording until the calling thread passes them on, in
// order. A turn waits for the earlier one it is given in `after`.
void RunInParallel(const RunRequest &request, const WriteServices &services,
                   const std::set<std::string> &stopped, RunSink &sink,
                   const std::vector<size_t> &earlier, const std::vector<size_t> &after,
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
    size_t next = 0;
    unsigned workers = request.jobs < count ? request.jobs : static_cast<unsigned>(count);
    // A job waiting for the disk is no job at work: while the group it
    // joined is flushed, another file takes its place (up to this many
    // files a job, in all at most that many; a 32-bit address space holds
    // fewer threads' stacks), so that a group gathers many files and the
    // flushes are few: the time of a flush, not of a file, sets the pace.
    const size_t kWaitingPerJob = 32, kMostThreads = sizeof(void *) >= 8 ? 512 : 64;
    unsigned threadCount = workers;
    if (services.group)
        threadCount = static_cast<unsigned>(
            std::min({count, static_cast<size_t>(workers) * kWaitingPerJob,
                      std::max<size_t>(workers, kMostThreads)}));
    Slots slots(workers);
    if (services.group) {
        services.group->beforeWait = [&] { slots.Release(); };
        services.group->afterWait = [&] { slots.Acquire(true); };
    }
    // The jobs run at most this far ahead of what the caller has heard, so
    // that the recordings waiting stay few and a request to stop finds few
    // files done that it has not yet been told of.
    size_t passed = 0;
    const size_t ahead = 2 * static_cast<size_t>(threadCount);

    // Each waits on its own: a finished file wakes the calling thread (and
    // the one job waiting for it, if any: a turn is the one to wait for of
    // at most one later turn), a file passed on wakes one job, so that many
    // waiting jobs do not all wake for each.
    std::condition_variable room, overFor;
    std::unordered_map<size_t, std::condition_variable *> awaited; // by the turn waited for
    auto work = [&] {
        std::condition_variable mine;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return next >= count || next < passed + ahead; });
                if (next >= count)
                    return;
            }
            // A turn is taken only with a slot to work on it, and none once
            // the run is asked to stop: no file is begun after that.
            slots.Acquire();
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (next < count && Cancelled(request)) {
                    for (; next < count; ++next)
                        turns[next].over = true; // never begun
                    overFor.notify_one();
                }
                bool ended = next >= count;
                if (ended || next >= passed + ahead) {
                    if (ended)
                        room.notify_all(); // nothing left to take: the others end
                    lock.unlock();
                    slots.Release();
                    if (ended)
                        return;
                    continue;
                }
                i = next++;
                if (after[i] != SIZE_MAX && !turns[after[i]].over) {
                    // The earlier turn may be waiting for a slot: this one's
                    // goes back meanwhile.
                    lock.unlock();
                    slots.Release();
                    lock.lock();
                    awaited[after[i]] = &mine;
                    mine.wait(lock, [&] { return turns[after[i]].over; });
                    awaited.erase(after[i]);
                    lock.unlock();
                    slots.Acquire();
                }
            }
            Turn &turn = turns[i];
            FileTurn fileTurn = {request, services, stopped, turn.recording, i, request.paths[i]};
            carry.Prepare(&fileTurn, earlier);
            bool finished = ProcessFile(fileTurn, &turn.written);
            carry.Done(i, earlier);
            slots.Release();
            std::lock_guard<std::mutex> lock(mutex);
            turn.finished = finished;
            turn.over = true;
            if (i == passed)
                overFor.notify_one();
            auto waiter = awaited.find(i);
            if (waiter != awaited.end())
                waiter->second->notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < threadCount; ++w)
        threads.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!overFor.wait_for(lock, std::chrono::milliseconds(50),
                                     [&] { return turns[i].over; })) {
                if (i == 0)
                    continue; // the caller hears of the run first
                lock.unlock();
                sink.OnWaiting();
                lock.lock();
            }
        }
        turns[i].recording.PassOn(sink, i, request.paths[i]);
        if (turns[i].finished)
            sink.OnFileEnd(i, request.paths[i]);
        *processed += turns[i].written;
        // Its room too: a cleared vector keeps it, for every file of the run.
        std::vector<RecordingSink::Event>().swap(turns[i].recording.events);
        std::lock_guard<std::mutex> lock(mutex);
        passed = i + 1;
        room.notify_one();
    }
    for (std::thread &thread : threads)
        thread.join();
    if (services.group)
        services.group->beforeWait = services.group->afterWait = nullptr;
}

} // namespace

// One job a processor this process may use: taskset or a container's CPU
// set leaves fewer than the machine has.
unsigned DefaultJobs() { return UsableProcessors(); }

int RunReplacement(const RunRequest &request, RunSink &sink) {
    // The files written by the run's jobs at about the same time share
    // their flushes.
    GroupCommit group(request.files);
    WriteServices services = request.Services();
    if (request.jobs > 1)
        services.group = &group;
    int32_t processed = 0;
    bool parallel = request.jobs > 1 && request.paths.size() > 1;
    TurnOrder order;
    if (parallel || request.dryRun)
        order = OrderTurns(request, parallel);
    const std::vector<size_t> &earlier = order.earlier;
    DryRunCarry carry(request, earlier);
    std::set<std::string> stopped;
    if (!request.dryRun)
        stopped = SweepLeftovers(services, request.paths, request.beneath);
    if (parallel) {
        RunInParallel(request, services, stopped, sink, earlier, order.after, carry, &processed);
    } else {
        for (size_t i = 0; i < request.paths.size() && !Cancelled(request); ++i) {
            FileTurn turn = {request, services, stopped, sink, i, request.paths[i]};
            carry.Prepare(&turn, earlier);
            if (ProcessFile(turn, &processed))
                sink.OnFileEnd(i, request.paths[i]);
            carry.Done(i, earlier);
        }
    }
    sink.OnSummary(processed);
    return 1;
}
