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
// name. On Windows it is the file next to the executable (below); on
// Linux the lookup of LocateSettingsFrom with the environment's values.
int LocateSettings(char *settingsPath);
// Next to an executable at `exePath`: Sivrane2.ini when it exists, else
// Sivrane.ini, whether it exists or not. 0 when `exePath` names no folder
// or the names do not fit.
int LocateSettingsFrom(const char *exePath, char *settingsPath);

// What the environment says about where settings are: the values of
// XDG_CONFIG_HOME, HOME and XDG_CONFIG_DIRS, null when unset.
struct ConfigEnvironment {
    const char *configHome;
    const char *home;
    const char *configDirs;
};
// The lookup of an installed program: next to the executable at `exePath`,
// then sivrane/ in the user's folder (XDG_CONFIG_HOME, or HOME/.config
// when it is unset, empty or relative), then sivrane/ in each folder of
// XDG_CONFIG_DIRS (/etc/xdg when unset or empty); relative folders are
// ignored. In each folder Sivrane2.ini, then Sivrane.ini: the first that
// exists wins. With none anywhere, Sivrane.ini next to the executable, or
// 0 (buffer untouched) when there is no such folder to name. A folder
// where Sivrane2.ini would not fit a path buffer is passed over.
int LocateSettingsFrom(const char *exePath, const ConfigEnvironment &environment,
                       char *settingsPath);
// The folders looked in by that lookup, in its order (the executable's
// first, when there is one).
std::vector<std::string> SettingsFolders(const char *exePath,
                                         const ConfigEnvironment &environment);
// The files LocateSettings looks for, in its order, for a message.
std::vector<std::string> SettingsPlaces();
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
