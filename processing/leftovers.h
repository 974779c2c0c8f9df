// What a run of ours that was stopped leaves beside a file: working files
// (new content on its way, a copy on its way to a backup name, the old
// file's second name during a swap). A run that meets them for a file it
// is given removes them, provided no run still at work holds them.
#pragma once
#include <stddef.h>

#include <set>
#include <string>
#include <vector>

#include "processing/services.h"

// Removes the working files that stopped runs left for the files at
// `paths`, each folder listed once; the paths for which any was found, so
// that what else such a run leaves (a backup name on the old file) can be
// put right for them too.
// `beneath` as in the run's request: a folder found under another is listed
// and worked in through a hold that follows no link.
std::set<std::string> SweepLeftovers(const WriteServices &services,
                                     const std::vector<std::string> &paths,
                                     const std::vector<size_t> &beneath);

// What a stopped run left for the one file `path` is put right before its
// backups are looked at: its working files go, and so does a backup name
// that such a run gave the old file. False when the file must wait (a
// journal of a stopped write that cannot be put back).
bool SettleStoppedRun(const WriteServices &services, const std::string &path);
