#include "batch/options.h"

#include <stdlib.h>
#include <string.h>

#include "batch/filter.h"
#include "batch/output.h"
#include "batch/words.h"
#include "settings/settings.h"
#include "sivrane_version.h"

namespace {

const char kProgram[] = "sivrane-batch";

const char kDescription[] =
    "Runs the replacement of the Sivrane main window over the files PATH...:\n"
    "in each, every region from a start marker to the next end marker (ASCII\n"
    "letters matched without regard to case) is replaced as the rules say: a\n"
    "server's rules from the settings file, or rules given with --cut. The log\n"
    "goes to standard output, each error to standard error after the path it\n"
    "is about. A file is written whole or not at all, and keeps its owner,\n"
    "permissions and links.\n"
    "\n"
    "Options may come before, between or after the PATHs; a value follows its\n"
    "option as the next argument or after '=' (--jobs=4), or, for a short\n"
    "option, right after it (-j4); short options go together (-nr). Long\n"
    "options are spelled out in full: no abbreviation is taken.\n";

const char kTrailer[] =
    "\n"
    "A PATH that is missing or read-only is skipped, as in the window.\n"
    "The settings file is Sivrane2.ini, else Sivrane.ini, in the first of these\n"
    "folders that holds one: the folder of this program when it is a portable\n"
    "copy (not installed, a settings file beside it); $XDG_CONFIG_HOME/sivrane\n"
    "(~/.config/sivrane); /etc/xdg/sivrane; /etc/sivrane. (On Windows: the\n"
    "program's folder.)\n"
    "An example to start from: /usr/share/sivrane/Sivrane.ini.\n"
    "\n"
    "Exit status: 0 when every file went through, 1 when a file was skipped,\n"
    "an error was shown or the server has no rules, 2 for bad usage or no\n"
    "settings file (then no file is touched), 3 with --check when a file\n"
    "would change (and nothing went wrong), 130 when interrupted and 143 when\n"
    "asked to stop, after the file under way is finished or left as it was.\n";

const std::vector<OptionSpec> kOptions = {
    {OptionId::Server, 0, "server", "NAME", "Rules and backups:\n",
     "the server (rule set) to use; default: the first listed\n",
     "sivrane-batch --server Beta page.html"},
    {OptionId::Settings, 0, "settings", "FILE", nullptr,
     "the settings file (default: see below)\n", "sivrane-batch --settings site.ini page.html"},
    {OptionId::Cut, 0, "cut", "START END", nullptr,
     "a rule of its own, no settings file needed: each\n"
     "region from START through the next END is cut out (or\n"
     "replaced, --with); \\r and \\n stand for CR and LF and\n"
     "ASCII letters match in any case, as in the settings\n"
     "file; up to 20, applied in order; not with --server\n"
     "or --settings\n",
     "sivrane-batch --cut '<!--AD-->' '<!--/AD-->' -r site/"},
    {OptionId::With, 0, "with", "REPLACEMENT", nullptr,
     "what the --cut before it puts in each region's place\n"
     "(default: nothing)\n",
     "sivrane-batch --cut '<b>' '</b>' --with '<i>' page.html"},
    {OptionId::NoBackup, 0, "no-backup", "", nullptr,
     "make no backup copy (NAME.bac, NAME.bac2, ...)\n", "sivrane-batch --no-backup page.html"},
    {OptionId::Restore, 0, "restore", "", nullptr,
     "put each PATH's backup made last (by the birth time of\n"
     "its file) back in its place; each --restore steps back one\n"
     "run (with -r, the files under a folder that have a backup);\n"
     "only a backup of the file's owner or yours alone\n",
     "sivrane-batch --restore page.html"},
    {OptionId::Force, 0, "force", "", nullptr,
     "with --restore: put the backup back even over a file\n"
     "changed after the run that made it (that change is lost)\n",
     "sivrane-batch --restore --force page.html"},
    {OptionId::Recursive, 'r', "recursive", "", "Which files:\n",
     "the regular files under each folder PATH, all levels\n"
     "down; no link is followed, not even one put there after\n"
     "the listing; passed over and counted in the summary:\n"
     "hidden files and folders (a name starting with .),\n"
     "binary files (a NUL byte in the first 8 KiB), Sivrane's\n"
     "own files (NAME.bac, NAME.bacN beside a NAME,\n"
     "NAME.sivrane-new-XXXXXX, NAME.sivrane-undo, the settings\n"
     "file in use); a folder that cannot be listed is passed\n"
     "over as an error\n",
     "sivrane-batch -r site/"},
    {OptionId::Include, 0, "include", "GLOB", nullptr,
     "with -r: only files that match GLOB; may be given more\n"
     "than once. A GLOB without / matches names at any depth,\n"
     "one with / the path under the folder; * and ? never\n"
     "match /, ** matches across folders (**/ also none),\n"
     "[...] a set, {a,b} either; on characters, not bytes;\n"
     "case ignored where the file system ignores it (Windows)\n",
     "sivrane-batch -r --include '*.{html,htm}' site/"},
    {OptionId::Exclude, 0, "exclude", "GLOB", nullptr,
     "with -r: leave out files and folders that match GLOB; a\n"
     "folder left out is not looked into (a GLOB ending in /\n"
     "matches folders only)\n",
     "sivrane-batch -r --exclude node_modules --exclude /drafts site/"},
    {OptionId::Hidden, 0, "hidden", "", nullptr,
     "with -r: work on hidden files and folders too (.git too)\n",
     "sivrane-batch -r --hidden site/"},
    {OptionId::Binary, 0, "binary", "", nullptr, "with -r: work on binary files too\n",
     "sivrane-batch -r --binary data/"},
    {OptionId::IncludeBackups, 0, "include-backups", "", nullptr,
     "with -r: work on backups too\n", "sivrane-batch -r --include-backups site/"},
    {OptionId::FilesFrom, 0, "files-from", "FILE", nullptr,
     "more PATHs from FILE, one per line; - reads standard input;\n"
     "a line holding a NUL byte is refused (use -0); an empty\n"
     "list is no error: nothing is processed\n",
     "sivrane-batch --files-from list.txt"},
    {OptionId::Null, '0', "null", "", nullptr,
     "with --files-from: PATHs separated by NUL bytes\n",
     "find site -name '*.html' -print0 | sivrane-batch --files-from - -0"},
    {OptionId::DryRun, 'n', "dry-run", "", "What it shows:\n",
     "change nothing, make no backup: print the log the run\n"
     "would print (the exit status is the run's)\n",
     "sivrane-batch -n -r site/"},
    {OptionId::Check, 0, "check", "", nullptr,
     "a dry run whose exit status says whether a file would\n"
     "change: 0 when none would, 3 when one would (1 and 2 as\n"
     "for a run), for keeping a tree clean\n",
     "sivrane-batch --check -r site/ || echo 'regions left'"},
    {OptionId::Diff, 0, "diff", "", nullptr,
     "print the changes as a unified diff (the log goes to\n"
     "standard error then), a/ and b/ before the paths as\n"
     "given: patch -p1 applies it when the PATHs are relative\n"
     "and below the current folder; with --json, each file's\n"
     "diff goes in its object instead\n",
     "sivrane-batch -n --diff -r site/ > changes.patch"},
    {OptionId::Json, 0, "json", "", nullptr,
     "the log as JSON Lines: an object for each file (path,\n"
     "count, written, backup, errors with codes, diff), then a\n"
     "summary; a path that is not valid text comes as base64\n"
     "in path_base64 (the format: man sivrane-batch)\n",
     "sivrane-batch --json -r site/ > log.jsonl"},
    {OptionId::ListServers, 0, "list-servers", "", nullptr,
     "print the servers of the settings file, one per line;\n"
     "none is an error, as for a run\n",
     "sivrane-batch --list-servers"},
    {OptionId::Jobs, 'j', "jobs", "N", nullptr,
     "work on N files at once, N from 1 to 1024 (default: one\n"
     "per processor); the output is the same as with -j 1\n",
     "sivrane-batch -j 4 -r site/"},
    {OptionId::Help, 'h', "help", "", nullptr, "show this help\n", nullptr},
    {OptionId::Version, 0, "version", "", nullptr, "show the version\n", nullptr},
    {OptionId::EndOfOptions, 0, "", "", nullptr,
     "end of the options: every later argument is a PATH\n", "sivrane-batch -- -notes.txt"},
    // Not an option but the PATH of standard input, listed with them so
    // that --help and the man page say what it does where users look.
    {OptionId::StandardInput, 0, "", "", nullptr,
     "as the PATH: cut standard input to standard output,\n"
     "the log and errors to standard error, no backup; alone\n"
     "(no other PATH, --files-from, -r or --restore); with -n\n"
     "or --check nothing goes to standard output but --diff\n"
     "or --json; a file named - is ./-\n",
     "sivrane-batch --cut '<!--' '-->' - < in.html > out.html"},
};

const std::vector<std::string> kUsage = {
    "sivrane-batch [options] PATH...",
    "sivrane-batch --cut START END [--with REPLACEMENT] [options] PATH...",
    "sivrane-batch [options] - < INPUT > OUTPUT",
    "sivrane-batch --list-servers [--settings FILE]",
    "sivrane-batch --restore [options] PATH...",
};

const OptionSpec *FindLong(const std::string &name) {
    for (const OptionSpec &option : kOptions)
        if (option.longName && option.longName[0] && name == option.longName)
            return &option;
    return nullptr;
}

const OptionSpec *FindShort(char name) {
    for (const OptionSpec &option : kOptions)
        if (option.shortName && option.shortName == name)
            return &option;
    return nullptr;
}

// Lines of `text` each after `indent` spaces.
std::string Indented(const char *text, size_t indent) {
    std::string out;
    for (const char *line = text; *line;) {
        size_t length = strcspn(line, "\n");
        out.append(indent, ' ').append(line, length).append("\n");
        line += length + (line[length] ? 1 : 0);
    }
    return out;
}

std::string ShortUsage() {
    return Words("usage: %1 (see sivrane-batch --help)", {kUsage[0]}) + "\n";
}

int BadUsage(const std::string &message) {
    Say(message);
    WriteText(stderr, ShortUsage());
    return EXIT_USAGE;
}

// One option with its values taken: applies it. -1 to go on, or the exit
// status. `name` is the option as typed ("-j", "--jobs").
int Apply(const OptionSpec &option, const std::string &name,
          const std::vector<std::string> &values, Options *options, bool *choiceGiven) {
    const std::string value = values.empty() ? std::string() : values[0];
    switch (option.id) {
    case OptionId::Server:
        options->hasServer = true;
        options->server = value;
        break;
    case OptionId::Settings:
        options->hasSettings = true;
        options->settings = value;
        break;
    case OptionId::Cut: {
        CommandLineRule rule;
        rule.start = values[0];
        rule.end = values[1];
        options->cuts.push_back(rule);
        break;
    }
    case OptionId::With:
        if (options->cuts.empty() || options->cuts.back().hasReplacement)
            return BadUsage(Words("--with gives the replacement of the --cut just before it"));
        options->cuts.back().replacement = value;
        options->cuts.back().hasReplacement = true;
        break;
    case OptionId::NoBackup:
        options->backup = false;
        break;
    case OptionId::Restore:
        options->restore = true;
        break;
    case OptionId::Force:
        options->force = true;
        break;
    case OptionId::Recursive:
        options->choice.recursive = true;
        break;
    case OptionId::Include:
        options->choice.includes.push_back(value);
        *choiceGiven = true;
        break;
    case OptionId::Exclude:
        options->choice.excludes.push_back(value);
        *choiceGiven = true;
        break;
    case OptionId::IncludeBackups:
        options->choice.includeBackups = true;
        *choiceGiven = true;
        break;
    case OptionId::Hidden:
        options->choice.hidden = true;
        *choiceGiven = true;
        break;
    case OptionId::Binary:
        options->choice.binary = true;
        *choiceGiven = true;
        break;
    case OptionId::FilesFrom:
        options->listFiles.push_back(value);
        break;
    case OptionId::Null:
        options->nul = true;
        break;
    case OptionId::DryRun:
        options->dryRun = true;
        break;
    case OptionId::Check:
        options->check = true;
        options->dryRun = true;
        break;
    case OptionId::Diff:
        options->diff = true;
        break;
    case OptionId::Json:
        options->json = true;
        break;
    case OptionId::ListServers:
        options->listServers = true;
        break;
    case OptionId::Jobs: {
        // Digits only: strtoul would take " 4", "+4" and "-4".
        bool digits =
            !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        unsigned long jobs = digits ? strtoul(value.c_str(), nullptr, 10) : 0;
        if (jobs < 1 || jobs > 1024)
            return BadUsage(Words("%1 needs a number of files from 1 to 1024: %2", {name, value}));
        options->jobs = static_cast<unsigned>(jobs);
        break;
    }
    case OptionId::Help:
        WriteText(stdout, HelpText());
        return EXIT_DONE;
    case OptionId::Version:
        WriteText(stdout, VersionText());
        return EXIT_DONE;
    case OptionId::EndOfOptions:
    case OptionId::StandardInput:
        break; // the parser's own
    }
    return -1;
}

// The rules of --cut as a server's would be: markers not empty, each
// value short enough for the rule table.
int CheckCuts(const Options &options) {
    if (options.cuts.empty())
        return -1;
    if (options.hasServer || options.hasSettings)
        return BadUsage(Words("--cut gives the rules itself: it takes no --server or --settings"));
    if (options.listServers || options.restore)
        return BadUsage(Words("--cut is for runs, not --list-servers or --restore"));
    if (options.cuts.size() > MAX_RULES)
        return BadUsage(Words("at most 20 --cut rules, as in a server: %1 given",
                              {std::to_string(options.cuts.size())}));
    for (const CommandLineRule &rule : options.cuts) {
        if (rule.start.empty() || rule.end.empty())
            return BadUsage(Words("--cut needs a START and an END that are not empty"));
        for (const std::string *text : {&rule.start, &rule.end, &rule.replacement})
            if (text->size() >= RULE_TEXT)
                return BadUsage(Words("a --cut or --with value is longer than 255 bytes: %1",
                                      {ShownPath(*text)}));
    }
    return -1;
}

// The options' combinations. -1 to go on, or the exit status.
int CheckCombinations(const Options &options, bool choiceGiven) {
    if (choiceGiven && !options.choice.recursive)
        return BadUsage(Words("--include, --exclude, --include-backups, --hidden and --binary "
                              "choose files under folders: they need -r"));
    if (options.nul && options.listFiles.empty())
        return BadUsage(Words("-0 says how --files-from separates its PATHs: it needs --files-from"));
    if (options.force && !options.restore)
        return BadUsage(Words("--force puts a backup back over a later change: it needs --restore"));
    if (options.listServers &&
        (options.restore || !options.paths.empty() || !options.listFiles.empty()))
        return BadUsage(Words("--list-servers takes no PATH"));
    if (options.restore && (options.diff || options.json))
        return BadUsage(Words("--restore shows what it restores; --diff and --json are for runs"));
    if (options.check && (options.restore || options.listServers))
        return BadUsage(Words("--check is for runs, not --restore or --list-servers"));
    std::string filter = FilterConflict(options);
    if (!filter.empty())
        return BadUsage(filter);
    int status = CheckCuts(options);
    if (status >= 0)
        return status;
    if (!options.listServers && options.paths.empty() && options.listFiles.empty())
        return BadUsage(Words("no PATH given"));
    return -1;
}

// An option found in an argument, with the values given in it.
struct Given {
    const OptionSpec *spec;
    std::string name; // as typed: "-j", "--jobs"
    std::vector<std::string> values;
};

// The options of one argument: "--name", "--name=VALUE", or short ones
// together ("-nr"), the last of which may have its value attached ("-j4",
// "-nrj4"). -1 to go on, or the exit status.
int SplitOptions(const std::string &argument, std::vector<Given> *given) {
    if (argument[1] == '-') {
        size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        const OptionSpec *option = FindLong(name.substr(2));
        if (!option)
            return BadUsage(Words("unknown option: %1", {name}));
        Given found = {option, name, {}};
        if (equals != std::string::npos) {
            if (!option->values[0])
                return BadUsage(Words("option %1 takes no argument", {name}));
            found.values.push_back(argument.substr(equals + 1));
        }
        given->push_back(found);
        return -1;
    }
    for (size_t k = 1; k < argument.size(); ++k) {
        const OptionSpec *option = FindShort(argument[k]);
        std::string name = std::string("-") + argument[k];
        if (!option)
            return BadUsage(Words("unknown option: %1", {name}));
        Given found = {option, name, {}};
        if (option->values[0] && k + 1 < argument.size()) {
            found.values.push_back(argument.substr(k + 1));
            k = argument.size();
        }
        given->push_back(found);
    }
    return -1;
}

} // namespace

size_t ValueCount(const OptionSpec &option) {
    size_t count = 0;
    for (const char *p = option.values; *p;) {
        ++count;
        p += strcspn(p, " ");
        p += strspn(p, " ");
    }
    return count;
}

const std::vector<OptionSpec> &OptionTable() { return kOptions; }

const std::vector<std::string> &UsageLines() { return kUsage; }

std::string OptionForms(const OptionSpec &option) {
    if (option.id == OptionId::EndOfOptions)
        return "--";
    if (option.id == OptionId::StandardInput)
        return "-";
    std::string values = option.values[0] ? std::string(" ") + option.values : "";
    std::string forms;
    if (option.shortName)
        forms = std::string("-") + option.shortName + values;
    if (option.longName) {
        if (!forms.empty())
            forms += ", ";
        forms += std::string("--") + option.longName + values;
    }
    return forms;
}

std::string HelpText() {
    std::string text;
    for (size_t i = 0; i < kUsage.size(); ++i)
        text += (i ? "       " : "usage: ") + kUsage[i] + "\n";
    text += std::string("\n") + kDescription;
    const size_t column = 21; // where the help of an option starts
    for (const OptionSpec &option : kOptions) {
        if (option.heading)
            text += std::string("\n") + option.heading;
        std::string forms = "  " + OptionForms(option);
        std::string help = Indented(option.help, column);
        if (forms.size() < column)
            help.replace(0, forms.size(), forms);
        else
            help = forms + "\n" + help;
        text += help;
        if (option.example)
            text += std::string(column + 2, ' ') + option.example + "\n";
    }
    return text + kTrailer;
}

std::string VersionText() { return std::string(kProgram) + " " + SIVRANE_VERSION + "\n"; }

int ParseArguments(int argc, char **argv, Options *options, const std::vector<bool> &exact) {
    bool optionsEnded = false;
    bool choiceGiven = false;
    auto isExact = [&](int i) { return i >= static_cast<int>(exact.size()) || exact[i]; };
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options->paths.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::vector<Given> given;
        int status = SplitOptions(argument, &given);
        if (status >= 0)
            return status;
        for (Given &option : given) {
            // The values still missing are the next arguments.
            size_t needed = ValueCount(*option.spec);
            // A value typed with a character the code page lacks would be
            // taken for another text (a marker, a server, a file): refused.
            // A PATH so typed names no file and is skipped as a missing one.
            if (!isExact(i) && !option.values.empty())
                return BadUsage(Words("option %1: a character of its value has no form in the "
                                      "system's code page: %2",
                                      {option.name, ShownPath(option.values[0])}));
            while (option.values.size() < needed && i + 1 < argc) {
                option.values.push_back(argv[++i]);
                if (!isExact(i))
                    return BadUsage(Words("option %1: a character of its value has no form in the "
                                          "system's code page: %2",
                                          {option.name, ShownPath(option.values.back())}));
            }
            if (option.values.size() < needed)
                return BadUsage(needed == 1 ? Words("option %1 needs an argument", {option.name})
                                           : Words("option %1 needs %2 arguments: %3",
                                                   {option.name, std::to_string(needed),
                                                    option.spec->values}));
            status = Apply(*option.spec, option.name, option.values, options, &choiceGiven);
            if (status >= 0)
                return status;
        }
    }
    return CheckCombinations(*options, choiceGiven);
}
