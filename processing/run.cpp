// The run over the request's paths: one after another with one job; with
// several, a fixed set of workers (the ordered pool) works on the files
// while the calling thread passes on what each turn recorded, in the
// paths' order.
#include "processing/run.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/rules.h"
#include "platform/system/environment.h"
#include "platform/system/fspath.h"
#include "processing/dryrun.h"
#include "processing/groupcommit.h"
#include "processing/leftovers.h"
#include "processing/pool.h"
#include "processing/recording.h"
#include "processing/turn.h"
#include "processing/turnorder.h"

const char kTooManyRulesText[] = "このサーバーのルール数は上限の 20 を超えています。\r\n"
                                 "置換作業は行われませんでした。";

WriteServices RunRequest::Services() const { return {files, memory, cancel, nullptr}; }

namespace {

// Files begun beyond those the sink has heard of, by default, a job: while
// a group is flushed the next one gathers this many. A 32-bit address
// space holds fewer waiting files.
const size_t kAheadPerJob = 32, kLeastAhead = 64, kMostAhead = sizeof(void *) >= 8 ? 1024 : 256;

// The request's rules as the engine takes them.
std::vector<RuleText> RuleTexts(const RuleTable *rules) {
    std::vector<RuleText> texts;
    for (int32_t k = 0; rules && k < rules->count; ++k)
        texts.push_back({rules->rules[k].start, rules->rules[k].end, rules->rules[k].replacement});
    return texts;
}


// Where a path's file lies, for spreading the jobs over folders: the bytes
// before its last separator. A wrong guess (a Shift-JIS trail byte) costs
// only the spread, never an outcome.
size_t PlaceOf(const std::string &path) {
    size_t end = path.find_last_of(FileNamesIgnoreCase() ? "/\\" : "/");
    return std::hash<std::string>()(end == std::string::npos ? std::string() : path.substr(0, end));
}

// Several files at once: the pool's workers take the paths, each file's
// events wait in a recording until the calling thread passes them on, in
// order. A turn waits for the earlier one it is given in `after`. A file
// waiting for its group's flush holds no worker: the group commit hands
// it back to the pool once its group is on the disk.
void RunInParallel(const RunRequest &request, WriteServices services, const RuleSet &rules,
                   const std::set<std::string> &stopped, RunSink &sink,
                   const std::vector<size_t> &earlier, const std::vector<size_t> &after,
                   DryRunCarry &carry, FolderHolds &holds, int32_t *processed) {
    size_t count = request.paths.size();
    struct Turn {
        RecordingSink recording;
        int32_t written = 0;
        bool finished = false; // worked on to its end
    };
    std::vector<Turn> turns(count);
    OrderedPool::Plan plan;
    plan.count = count;
    plan.workers = request.jobs;
    plan.ahead = std::min(std::max(kAheadPerJob * request.jobs, kLeastAhead), kMostAhead);
    // Files are read, cut and written out ahead all the same; only their
    // swaps wait.
    plan.gateAhead = request.ahead;
    plan.after = &after;
    plan.place = [&](size_t i) { return PlaceOf(request.paths[i]); };
    plan.cancel = request.cancel;
    OrderedPool pool(plan);
    // The files written at about the same time share their flushes; each
    // goes on in the pool once its group is on the disk.
    GroupCommit group(request.files, [&pool](std::function<void()> task) {
        pool.Post(std::move(task));
    });
    if (!request.dryRun)
        services.group = &group;
    auto begin = [&](size_t i) {
        Turn &turn = turns[i];
        FileTurn fileTurn = {request,          services, stopped, turn.recording, i,
                             request.paths[i], &rules};
        fileTurn.holds = &holds;
        if (request.ahead)
            fileTurn.gate = [&pool, i](std::function<void()> then) { pool.Gate(i, std::move(then)); };
        carry.Prepare(&fileTurn, earlier);
        ProcessFile(fileTurn, &turn.written, [&, i](bool finished) {
            carry.Done(i, earlier);
            turns[i].finished = finished;
            pool.Over(i);
        });
    };
    auto take = [&](size_t i, bool) {
        Turn &turn = turns[i];
        turn.recording.PassOn(sink, i, request.paths[i]);
        if (turn.finished)
            sink.OnFileEnd(i, request.paths[i]);
        *processed += turn.written;
        turn.recording.events.clear();
        turn.recording.events.shrink_to_fit();
    };
    pool.Run(begin, take, [&] { sink.OnWaiting(); });
}

} // namespace

// One job a processor this process may use: taskset or a container's CPU
// set leaves fewer than the machine has.
unsigned DefaultJobs() { return UsableProcessors(); }

int RunReplacement(const RunRequest &request, RunSink &sink) {
    WriteServices services = request.Services();
    std::vector<RuleText> texts = RuleTexts(request.rules);
    const RuleSet rules(texts.data(), texts.size());
    int32_t processed = 0;
    // With several jobs even one file goes through the pool: it shares
    // its flushes with no other, but waits for them as any.
    bool parallel = request.jobs > 1 && !request.paths.empty();
    TurnOrder order;
    if (parallel || request.dryRun)
        order = OrderTurns(request, parallel);
    const std::vector<size_t> &earlier = order.earlier;
    DryRunCarry carry(request, earlier);
    std::set<std::string> stopped;
    if (!request.dryRun)
        stopped = SweepLeftovers(services, request.paths, request.beneath);
    // A few folder holds, enough for each job's folder, kept across files.
    FolderHolds holds(request.jobs);
    if (parallel) {
        RunInParallel(request, services, rules, stopped, sink, earlier, order.after, carry,
                      holds, &processed);
    } else {
        // One job and no group: each turn is over when ProcessFile returns.
        for (size_t i = 0; i < request.paths.size() && !Cancelled(request); ++i) {
            FileTurn turn = {request, services, stopped, sink, i, request.paths[i], &rules};
            turn.holds = &holds;
            carry.Prepare(&turn, earlier);
            ProcessFile(turn, &processed, [&, i](bool finished) {
                if (finished)
                    sink.OnFileEnd(i, request.paths[i]);
                carry.Done(i, earlier);
            });
        }
    }
    sink.OnSummary(processed);
    return 1;
}
