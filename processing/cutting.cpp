#include "processing/cutting.h"

#include <string.h>

#include "processing/texts.h"

int FirstRuleWithRegion(const char *text, size_t length, void *context) {
    const LaterRules *later = static_cast<const LaterRules *>(context);
    for (int32_t k = later->from; later->rules && k < later->rules->count; ++k) {
        const CutRule &rule = later->rules->rules[k];
        if (Applies(rule) && HasRegion(text, length, rule.start, rule.end))
            return static_cast<int>(k - later->from) + 1;
    }
    return 0;
}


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

namespace {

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

} // namespace

Read StreamFile(FileTurn &turn, MappedView &mapped, int rule, Outcome *outcome,
                Replacement &replacement) {
    const RunRequest &request = turn.request;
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
    outcome->commit = true;
    return Read::Cut;
}

