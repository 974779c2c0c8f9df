// The command line of sivrane-batch: one table of options, which drives
// the parser, --help, and (through a test that compares them) the man
// page's synopsis and options.
//
// Options are read as getopt_long reads them: "--name VALUE" and
// "--name=VALUE", "-j 4" and "-j4", short options bundled ("-nr"), in any
// order among the PATHs, "--" ending them. Long options are spelled out in
// full: no abbreviation is taken, so that a script keeps its meaning when
// an option is added.
#pragma once
#include <string>
#include <vector>

#include "batch/paths.h"

// A rule given with --cut (and --with), as typed: the escapes are expanded
// when the rules are loaded.
struct CommandLineRule {
    std::string start;
    std::string end;
    std::string replacement;
    bool hasReplacement = false;
};

struct Options {
    bool hasServer = false;
    std::string server;
    bool backup = true;
    bool hasSettings = false;
    std::string settings;
    std::vector<CommandLineRule> cuts;
    PathChoice choice;
    std::vector<std::string> listFiles;
    bool nul = false;
    bool dryRun = false;
    bool check = false; // implies dryRun
    bool diff = false;
    bool json = false;
    bool listServers = false;
    bool restore = false;
    bool force = false; // --restore: put back over a later change too
    unsigned jobs = 0; // 0: one per processor
    std::vector<std::string> paths;
};

enum class OptionId {
    Server, Settings, Cut, With, NoBackup, Restore,
    Force, Recursive, Include, Exclude, IncludeBackups, Hidden, Binary, FilesFrom, Null,
    DryRun, Check, Diff, Json, ListServers, Jobs, Help, Version, EndOfOptions, StandardInput,
};

struct OptionSpec {
    OptionId id;
    char shortName;          // 0: none
    const char *longName;    // without the dashes; null: none
    const char *values;      // the names of the values it takes, space-separated; "" for none
    const char *heading;     // starts a group of --help; null: the group goes on
    const char *help;        // lines of --help, each ending in "\n"
    const char *example;     // one command, or null
};

// The options in the order --help and the man page give them.
const std::vector<OptionSpec> &OptionTable();

// How an option is written in --help and the man page: "-j N, --jobs N",
// "--cut START END", "-r, --recursive".
std::string OptionForms(const OptionSpec &option);

// How many values the option takes (--cut: two).
size_t ValueCount(const OptionSpec &option);

// The forms of a command, as --help's usage lines and the man page's
// synopsis give them ("sivrane-batch [options] PATH...").
const std::vector<std::string> &UsageLines();

// The whole text of --help.
std::string HelpText();
// The text of --version: the program's name and the bare version.
std::string VersionText();

// Reads the arguments into `options`: -1 to go on, or the exit status
// (after --help or --version, or a message on bad usage). `exact` says,
// argument by argument, whether it is just what was typed (cmdline.h); one
// left out is.
int ParseArguments(int argc, char **argv, Options *options,
                   const std::vector<bool> &exact = {});
