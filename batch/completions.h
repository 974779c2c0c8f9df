// Shell completions of sivrane-batch, written from its table of options
// (options.h), so that they offer what the parser takes: every option,
// files where an option takes a FILE and for the PATHs, and after --server
// the servers of the settings file (the one of --settings when the command
// line has it), as `sivrane-batch --list-servers` gives them.
#pragma once
#include <string>

// A script for bash-completion's folder (loaded by name for sivrane-batch).
std::string BashCompletion();
// A #compdef file for zsh's fpath (_sivrane-batch).
std::string ZshCompletion();
// A file for fish's vendor_completions.d (sivrane-batch.fish).
std::string FishCompletion();
