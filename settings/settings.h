// The settings file: where it is, the list of servers, and a server's rules.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/types.h"

#define MAX_RULES 20
// The longest server list: a larger count in the settings file lists the
// first MAX_SERVERS, so that no count can make the window take hours and
// gigabytes to open.
#define MAX_SERVERS 1000
#define RULE_TEXT 256 // bytes of one rule string, NUL included

struct CutRule {
    char start[RULE_TEXT];       // FCharNN
    char end[RULE_TEXT];         // TCharNN
    char replacement[RULE_TEXT]; // LCharNN
};

// The rules of one server, as a run applies them: entries 0 to count - 1.
struct RuleTable {
    int32_t count;
    CutRule rules[MAX_RULES];
};

// Every lookup below reads the settings file at `settingsPath`, the path
// that LocateSettings found.

// Finds the settings file and writes its path into `settingsPath` (a path
// buffer); 1 on success, 0 (buffer untouched) when there is nothing to
// name. The lookup of LocateSettingsFrom with this process's program path
// and ProcessSettingsEnvironment().
int LocateSettings(char *settingsPath);
// Next to an executable at `exePath`, as the Windows programs look: the
// lookup below with besideProgramOnly set.
int LocateSettingsFrom(const char *exePath, char *settingsPath);

// What decides where settings are looked for: the environment's values
// (null when unset) and what this program is.
struct ConfigEnvironment {
    const char *configHome; // XDG_CONFIG_HOME
    const char *home;       // HOME
    const char *configDirs; // XDG_CONFIG_DIRS
    // Folders, separated by ':', that installed programs run from (the
    // build's PREFIX/bin, /usr/bin, ...): a program there is not a
    // portable copy, whatever lies beside it. Null: none.
    const char *installFolders = nullptr;
    // Looked in after XDG_CONFIG_DIRS.
    const char *systemFolder = "/etc/sivrane";
    // The Windows rule: beside the program and nowhere else.
    bool besideProgramOnly = false;
};
// This process's: the environment's values on Linux; the Windows programs
// read none and keep their settings beside them.
ConfigEnvironment ProcessSettingsEnvironment();

// The folders looked in, in order, for a program at `exePath`:
// - with besideProgramOnly, the program's folder alone;
// - else the program's folder only when it is a portable copy (or the
//   build folder): not one of installFolders, and Sivrane2.ini or
//   Sivrane.ini is there. Then sivrane/ in the user's folder
//   (XDG_CONFIG_HOME, or HOME/.config when it is unset, empty or
//   relative), sivrane/ in each folder of XDG_CONFIG_DIRS (/etc/xdg when
//   unset or empty), and systemFolder. Relative folders are passed over,
//   and a folder named twice is looked in once.
std::vector<std::string> SettingsFolders(const char *exePath,
                                         const ConfigEnvironment &environment);
// The same for this process, for a message that names them.
std::vector<std::string> SettingsFolders();
// The files this process looks for, in its order: Sivrane2.ini and
// Sivrane.ini in each of those folders.
std::vector<std::string> SettingsPlaces();
// In each folder Sivrane2.ini, then Sivrane.ini: the first that exists
// wins. A folder where Sivrane2.ini would not fit a path buffer is passed
// over. With none anywhere, Sivrane.ini in the program's folder when it is
// looked in (Windows), else in the user's folder: a file that may be made
// later, read meanwhile as an empty one; 0 (buffer untouched) when there
// is neither.
int LocateSettingsFrom(const char *exePath, const ConfigEnvironment &environment,
                       char *settingsPath);
// A settings file that is UTF-8 (a byte order mark, or valid UTF-8 that is
// not all ASCII) is read as its own bytes, so that its markers and
// replacements are UTF-8; any other is read as the system reads it (the
// ANSI code page on Windows). Server names are shown in the program's own
// code page either way, and a server is named below as it is shown.

// The server names as shown, in the settings file's order, empty names
// included; at most MAX_SERVERS.
std::vector<std::string> LoadServerNames(const char *settingsPath);
// The position in that list of the server named `serverName` by a user who
// typed it: the one shown exactly as its name is in the file, else the only
// one shown so; -1 when none is, or when several are shown so and none of
// them exactly (then no text can tell them apart).
int32_t FindServer(const char *settingsPath, const char *serverName);
// The rule count (SNo) of the section of the server shown as `serverName`
// at `position` of that list (-1 when not known: the first shown so). Two
// names that the program's code page cannot tell apart are shown alike;
// the position still finds each one's own section.
int32_t ReadRuleCount(const char *settingsPath, const char *serverName,
                      int32_t position = -1);
// Fills entries 0 to count - 1 of `rules` from the section of the server
// shown as `serverName` (at `position`, as for ReadRuleCount) and sets its
// count (0 for a count of 0 or less); the later entries keep what they
// held. 1 on success, 0 when count is more than MAX_RULES (then nothing is
// read and `rules` is untouched).
int LoadRuleSet(const char *settingsPath, const char *serverName, int32_t count,
                RuleTable *rules, int32_t position = -1);
// Turns backslash-r and backslash-n into CR and LF, in place.
void ExpandEscapes(char *text);
// A count as the settings file writes it: blanks, a sign, digits.
int32_t ParseCount(const char *text);
