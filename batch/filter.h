// sivrane-batch as a filter: the PATH "-" is standard input, cut with the
// run's rules and written whole to standard output, as sed, sd and perl -p
// read it. The log and the errors go to standard error; nothing is backed
// up, as there is no file to keep.
#pragma once
#include <string>

#include "batch/batch.h"

// The PATH that stands for standard input.
inline constexpr char kStandardInputPath[] = "-";

// Whether the options ask for the filter: "-" among the PATHs.
bool IsFilter(const Options &options);

// Why the options cannot go with "-" (another PATH, a list, -r, --restore,
// --diff or --json writing where the text goes), or "" when they can.
std::string FilterConflict(const Options &options);

// Reads standard input whole, cuts it and writes the result to standard
// output (nothing with -n or --check: a dry run writes nothing; --diff or
// --json then have standard output); returns the exit status, as a run's.
int RunFilter(Batch *batch);
