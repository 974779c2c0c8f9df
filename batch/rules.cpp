/*
 * Settles which rules a run cuts by and copies them into the rule table: from a server of a
 * settings file, or from the --cut values. ChooseSettings has to run first, because it fills
 * batch->settingsPath, which ChooseServer, ListServers and LoadRules read. ChooseServer then sets
 * batch->server and batch->serverPosition, and LoadRules passes both on when it reads the rules.
 * With --cut both choosing steps return at once and leave those fields alone, and LoadRules takes
 * its other branch. A missing settings file is not reported where it is noticed but later, through
 * NoServer.
 */
#include "batch/rules.h"

#include <string.h>

#include <algorithm>

#include "batch/output.h"
#include "batch/words.h"
#include "platform/system/console.h"
#include "platform/system/files.h"
#include "platform/system/modpath.h"

namespace {

// The text before the last separator: "/opt/x/bin/prog" gives "/opt/x/bin". A null path or one
// without a separator gives "", which ExampleSettings takes as an unknown place.
std::string ProgramFolder(const char *exePath) {
    if (!exePath)
        return "";
    const char *separator = strrchr(exePath, PATH_SEPARATOR);
    return separator ? std::string(exePath, separator) : "";
}

// The example settings file of an installation: PREFIX/share/sivrane/
// beside PREFIX/bin, or the Debian package's.
std::string ExampleSettings(const std::string &programFolder) {
    // Drops the last folder, so "/opt/x/bin" leads to "/opt/x/share/sivrane/Sivrane.ini". An empty
    // folder has no separator and goes straight to the fixed path below, which is returned without
    // a look whether it exists.
    size_t up = programFolder.rfind(PATH_SEPARATOR);
    if (up != std::string::npos) {
        std::string beside = programFolder.substr(0, up) + "/share/sivrane/Sivrane.ini";
        if (PathExists(beside.c_str()))
            return beside;
    }
    return "/usr/share/sivrane/Sivrane.ini";
}

// No settings file anywhere: every folder looked in, and how to start.
int NoSettingsFile() {
    char exePath[PATH_BUFFER];
    // exePath is read only when a length came back; otherwise a null pointer stands for the
    // unknown place.
    bool haveExe = GetExecutablePath(exePath, PATH_BUFFER) > 0;
    bool beyond = !ProcessSettingsEnvironment().besideProgramOnly;
    std::vector<std::string> folders = SettingsFolders();
    Say(Words("no server: no settings file (Sivrane2.ini or Sivrane.ini) in any of the "
              "folders looked in, in this order:"));
    for (const std::string &folder : folders)
        Say("  " + ShownPath(folder));
    if (beyond)
        Say(Words("to start from the example: mkdir -p ~/.config/sivrane && cp %1 "
                  "~/.config/sivrane/",
                  {ShownPath(ExampleSettings(ProgramFolder(haveExe ? exePath : nullptr)))}));
    else
        Say(Words("to start from the example: put the Sivrane.ini of the zip next to the program"));
    Say(Words("or give the rules on the command line: --cut START END"));
    return EXIT_USAGE;
}

// An empty settingsPath is the mark ChooseSettings leaves when nothing was found. A path named
// with --settings was checked there already, so an empty server list can only be told as a matter
// of its content.
int NoServer(const Batch &batch) {
    if (!batch.settingsPath[0] || (!batch.options.hasSettings && !PathExists(batch.settingsPath)))
        return NoSettingsFile();
    return UsageError(Words("no server: the settings file %1 lists none", {ShownSettings(batch)}));
}

} // namespace

// With --settings this is the text as typed, not the full path that ChooseSettings put in
// settingsPath, so messages show what the user wrote.
std::string SettingsUsed(const Batch &batch) {
    if (!batch.options.cuts.empty())
        return "";
    return batch.options.hasSettings ? batch.options.settings : std::string(batch.settingsPath);
}

std::string ShownSettings(const Batch &batch) { return ShownPath(SettingsUsed(batch)); }

int ChooseSettings(Batch *batch) {
    const Options &options = batch->options;
    if (!options.cuts.empty())
        return -1;
    if (!options.hasSettings) {
        if (!LocateSettings(batch->settingsPath))
            batch->settingsPath[0] = '\0'; // no server then, as in the window
        // Goes on even without a file: ChooseServer or ListServers then finds no server and lets
        // NoServer explain it.
        return -1;
    }
    unsigned attributes = 0;
    // The order matters: attributes holds an answer only once GetPathAttributes has succeeded, and
    // the tests after it rely on that.
    if (options.settings.empty() || !GetPathAttributes(options.settings.c_str(), &attributes) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return UsageError(Words("settings file not found: %1", {ShownPath(options.settings)}));
    // A FIFO or a device would never give a settings file.
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return UsageError(Words("settings file is not a regular file: %1",
                                {ShownPath(options.settings)}));
    if (!MakeFullPath(options.settings.c_str(), batch->settingsPath))
        return UsageError(Words("settings file path too long (260 bytes or more in full): %1",
                                {ShownPath(options.settings)}));
    return -1;
}

int ChooseServer(Batch *batch) {
    if (!batch->options.cuts.empty())
        return -1;
    std::vector<std::string> servers = LoadServerNames(batch->settingsPath);
    if (servers.empty())
        return NoServer(*batch);
    if (!batch->options.hasServer) {
        batch->server = servers[0];
        batch->serverPosition = 0;
    } else {
        // Names shown alike (characters the code page lacks, as '?') are
        // told apart by their exact form; otherwise none is guessed.
        batch->serverPosition = FindServer(batch->settingsPath, batch->options.server.c_str());
        if (batch->serverPosition < 0) {
            // FindServer refused the name. If the list of shown names holds it all the same, the
            // name is ambiguous, not unknown, and the message says so.
            bool listed = std::find(servers.begin(), servers.end(), batch->options.server) !=
                          servers.end();
            return UsageError(Words(listed ? "the name is shown for several servers, none of "
                                             "them named so exactly: %1"
                                           : "unknown server: %1",
                                    {ShownPath(batch->options.server)}));
        }
        batch->server = batch->options.server;
    }
    // The count is only tested here; LoadRules reads it again for the table.
    if (ReadRuleCount(batch->settingsPath, batch->server.c_str(), batch->serverPosition) <= 0) {
        Say(Words("the server %1 has no rules: the settings file %2 has no section [%1], or "
                  "its SNo is not above 0",
                  {ShownPath(batch->server), ShownSettings(*batch)}));
        return EXIT_FAILED;
    }
    return -1;
}

int ListServers(const Batch &batch) {
    std::vector<std::string> servers = LoadServerNames(batch.settingsPath);
    if (servers.empty())
        return NoServer(batch);
    for (const std::string &name : servers)
        WriteText(stdout, ShownPath(name) + "\n");
    // The loop does not look at its writes, so failures are gathered here: fflush reports what was
    // still buffered, ferror an earlier write.
    return fflush(stdout) == 0 && !ferror(stdout) ? EXIT_DONE : EXIT_FAILED;
}

int LoadRules(const Batch &batch, RuleTable *rules) {
    // The count stays 0 while the --cut rules are copied and is set after the last one.
    rules->count = 0;
    const std::vector<CommandLineRule> &cuts = batch.options.cuts;
    if (cuts.empty()) {
        int32_t count =
            ReadRuleCount(batch.settingsPath, batch.server.c_str(), batch.serverPosition);
        return LoadRuleSet(batch.settingsPath, batch.server.c_str(), count, rules,
                           batch.serverPosition);
    }
    // The options' checks keep each value under RULE_TEXT and the count
    // within the table.
    for (size_t k = 0; k < cuts.size(); ++k) {
        CutRule &rule = rules->rules[k];
        const CommandLineRule &given = cuts[k];
        // The extra byte is the terminating NUL, which ExpandEscapes and later readers of the rule
        // need.
        memcpy(rule.start, given.start.c_str(), given.start.size() + 1);
        memcpy(rule.end, given.end.c_str(), given.end.size() + 1);
        memcpy(rule.replacement, given.replacement.c_str(), given.replacement.size() + 1);
        // Expanded in the table's copy, so options.cuts keeps the text as it was given.
        ExpandEscapes(rule.start);
        ExpandEscapes(rule.end);
        ExpandEscapes(rule.replacement);
    }
    rules->count = static_cast<int32_t>(cuts.size());
    return 1;
}
