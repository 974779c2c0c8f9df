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

// Finds the settings file next to the executable and writes its path into
// `settingsPath` (a path buffer); 1 on success, 0 (buffer untouched) when
// there is no folder to look in or the names do not fit.
int LocateSettings(char *settingsPath);
// The same for an executable at `exePath`.
int LocateSettingsFrom(const char *exePath, char *settingsPath);
// The server names, in the settings file's order, empty names included; at
// most MAX_SERVERS.
std::vector<std::string> LoadServerNames(const char *settingsPath);
// The rule count (SNo) of the section named `serverName`.
int32_t ReadRuleCount(const char *settingsPath, const char *serverName);
// Fills entries 0 to count - 1 of `rules` from the section `serverName`
// and sets its count (0 for a count of 0 or less); the later entries keep
// what they held. 1 on success, 0 when count is more than MAX_RULES (then
// nothing is read and `rules` is untouched).
int LoadRuleSet(const char *settingsPath, const char *serverName, int32_t count,
                RuleTable *rules);
// Turns backslash-r and backslash-n into CR and LF, in place.
void ExpandEscapes(char *text);
// A count as the settings file writes it: blanks, a sign, digits.
int32_t ParseCount(const char *text);
