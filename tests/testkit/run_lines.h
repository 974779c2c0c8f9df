// For tests that call the run directly: its events as lines, and a rule
// table of one rule.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include "processing/run.h"
#include "ui/error_boxes.h"

class LinesSink : public RunSink {
public:
    void OnError(size_t, const std::string &path, RunError error, const std::string &) override {
        lines.push_back("error " + path + ": " + ErrorBoxText(error));
    }
    void OnFileLine(size_t, const std::string &path, int32_t count) override {
        lines.push_back(std::to_string(count) + " " + path);
    }
    void OnBackupMade(size_t, const std::string &path, const std::string &backup) override {
        lines.push_back("backup " + path + " " + backup);
    }
    void OnSummary(int32_t) override {}
    std::vector<std::string> lines;
};

// The one rule that cuts every region from `start` to `end`.
inline RuleTable OneRule(const char *start, const char *end) {
    RuleTable rules = {};
    rules.count = 1;
    strcpy(rules.rules[0].start, start);
    strcpy(rules.rules[0].end, end);
    return rules;
}
