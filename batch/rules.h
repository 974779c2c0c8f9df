// Where a sivrane-batch run takes its rules from: the settings file and
// one of its servers, or the rules of --cut. Each step returns -1 to go on,
// or the exit status after its message.
#pragma once
#include <string>
#include <vector>

#include "batch/batch.h"
#include "settings/settings.h"

// The settings file: the one named, or the window's own (none with --cut).
int ChooseSettings(Batch *batch);
// The server to run into batch->server: the one named, or the first. With
// --cut there is none. A server without rules (no section, or an SNo of 0
// or less) is an error, not a run that changes nothing.
int ChooseServer(Batch *batch);
// The servers, one per line; none is the error a run gives.
int ListServers(const Batch &batch);

// The run's rules: the server's, or those of --cut with their escapes
// expanded. 0 when the server has more rules than the table holds.
int LoadRules(const Batch &batch, RuleTable *rules);

// The settings file of the run, as given or found ("" with --cut), and as
// the log and the messages show it.
std::string SettingsUsed(const Batch &batch);
std::string ShownSettings(const Batch &batch);

