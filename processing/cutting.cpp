#include "processing/cutting.h"

#include <string.h>

namespace {

// Where the pieces of a cut go: into the file's replacement (none in a dry
// run), and kept in memory too where they are needed there.
struct NewContent {
    Replacement *replacement = nullptr;
    std::string *kept = nullptr;
    uint64_t length = 0;
    // Once a later rule is known to find a region in the pieces, the rest
    // of them need not be written: the content goes in anew from a block.
    const RuleHits *later = nullptr;
    bool unwritten = false;
};

int TakePiece(const char *piece, size_t length, void *context) {
    NewContent *out = static_cast<NewContent *>(context);
    if (out->kept)
        out->kept->append(piece, length);
    out->length += length;
    if (out->later && out->later->regions) {
        out->unwritten = true;
        return 1;
    }
    return !out->replacement || out->replacement->Put(piece, length);
}

// One rule's cut of a view; with `hits`, what the later rules may find is
// learnt on the way.
struct ViewCut {
    const RuleSet *rules;
    size_t rule;
    PieceSink sink;
    void *out;
    RuleHits *hits = nullptr;
    size_t replaced = 0;
};

int CutView(const char *text, size_t length, void *context) {
    ViewCut *cut = static_cast<ViewCut *>(context);
    if (cut->hits)
        return cut->rules->CutInto(text, length, cut->rule, cut->hits, cut->sink, cut->out,
                                   &cut->replaced);
    RuleText rule = cut->rules->text(cut->rule);
    return CutRegionsInto(text, length, rule.start, rule.end, rule.replacement, cut->sink,
                          cut->out, &cut->replaced);
}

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
// later rule can find anything: there is none, or none found a region in
// the file and the first cut, watching what it gave out, made none of
// their markers. Only when one may find a region is the new content made
// in a block, cut again from the view (never read back from the new file),
// and the view given back before the later rules work on the block.
Later ApplyLaterRules(FileTurn &turn, size_t rule, NewContent *out, MappedView &mapped,
                      const RuleHits &later, uint64_t *count) {
    const BlockAllocator *memory = turn.services.memory;
    ContentBlock content = {nullptr, 0, memory};
    if (!later.regions)
        return Later::Done;
    if (out->kept) {
        if (!CopyIntoBlock(memory, out->kept->data(), out->kept->size(), &content)) {
            turn.Error(RunError::NoMemory);
            return Later::NoMemory;
        }
    } else {
        if (out->replacement->Broken())
            return Later::NotWritten; // the new content could not be written: the commit says so
        size_t length = static_cast<size_t>(out->length);
        char *block = out->length < SIZE_MAX
                          ? static_cast<char *>(memory->allocate(length + 1))
                          : nullptr;
        if (!block) {
            turn.Error(RunError::NoMemory);
            return Later::NoMemory;
        }
        BlockFill fill = {block, length};
        ViewCut again = {turn.rules, rule, FillBlock, &fill};
        int made = LookAtView(mapped.view, mapped.size, CutView, &again);
        // The view is done with: the block alone holds the file from now on.
        mapped.Release();
        if (made != 1 || fill.room != 0) {
            // The file changed under its view since the first cut.
            memory->release(block);
            turn.Error(RunError::ReadFailed);
            return Later::ReadFailed;
        }
        block[length] = '\0';
        content = {block, length + 1, memory};
    }
    uint64_t more = 0;
    if (!turn.rules->Apply(&content, rule + 1, &later, &more)) {
        turn.Error(RunError::CutNoMemory);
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

Read StreamFile(FileTurn &turn, MappedView &mapped, RuleHits hits, Outcome *outcome,
                Replacement &replacement) {
    const RunRequest &request = turn.request;
    NewContent out;
    if (!request.dryRun) {
        RunError error = RunError::WriteFailed;
        WriteResult begun = replacement.Begin(turn.at, turn.stamp, &error);
        if (begun != WriteResult::Done) {
            if (error == RunError::NoMemory) {
                turn.Error(RunError::NoMemory);
                return Read::Failed;
            }
            // Nothing was written: the file is as it was, its line shows 0.
            outcome->count = 1;
            outcome->writeBack = begun;
            outcome->error = error;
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
    // The first rule that finds a region cuts; what the later ones may find
    // is learnt while the pieces go out, where nothing else keeps them.
    size_t rule = FirstRule(hits.regions);
    ViewCut cut = {turn.rules, rule, TakePiece, &out, &hits};
    if (!out.kept)
        out.later = &hits;
    int cutOk = LookAtView(mapped.view, mapped.size, CutView, &cut);
    if (cutOk < 0) {
        // A fault in the view: another program cut the file short while it
        // was read.
        turn.Error(RunError::ReadFailed);
        return Read::Failed;
    }
    outcome->count = cut.replaced;
    if (cutOk != 1 && outcome->count == 0)
        outcome->count = 1; // not written: the commit says why
    if (cutOk == 1) {
        Later later = ApplyLaterRules(turn, rule, &out, mapped, hits, &outcome->count);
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

