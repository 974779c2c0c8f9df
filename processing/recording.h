// What a file's turn told its sink, kept until the calling thread can pass
// it on in the paths' order.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "processing/errors.h"
#include "processing/run.h"

class RecordingSink : public RunSink {
public:
    struct Event {
        enum Kind { START, ERROR, LINE, RECOVERED, BACKUP, WRITTEN, CHANGE } kind;
        std::string text; // the error, or the backup's name, or the old content
        int32_t count;
        std::string after; // the new content, or the error's reason
        RunError error = RunError::OpenFailed;
    };

    void OnFileStart(size_t, const std::string &) override { events.push_back({Event::START}); }
    void OnError(size_t, const std::string &, RunError error, const std::string &reason) override {
        events.push_back({Event::ERROR, "", 0, reason, error});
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

    void PassOn(RunSink &sink, size_t index, const std::string &path) const;

    std::vector<Event> events;
};
