// The settings file: where it is, the list of servers, and a server's rules.
#pragma once
#include <stdint.h>

#include "platform/types.h"

#define MAX_RULES 20
#define RULE_TEXT 256 // bytes of one rule string, NUL included

struct CutRule {
    char start[RULE_TEXT];       // FCharNN
    char end[RULE_TEXT];         // TCharNN
    char replacement[RULE_TEXT]; // LCharNN
};

extern char SettingsPath[PATH_BUFFER];
extern CutRule RuleTable[MAX_RULES];

// Finds the settings file next to the executable; 1 on success.
int LocateSettings();
// The same for an executable at `exePath`: sets SettingsPath, 1 on success.
int LocateSettingsFrom(const char *exePath);
// Fills the drop-down `controlId` of `dialog` with the server names and
// selects the first.
void LoadServerNames(Window dialog, int controlId);
// The rule count (SNo) of the section named `serverName`.
int32_t ReadRuleCount(const char *serverName);
// Fills RuleTable entries 0 to count - 1; 1 on success, 0 when count is
// more than MAX_RULES (then nothing is read).
int LoadRuleSet(const char *serverName, int32_t count);
// Turns backslash-r and backslash-n into CR and LF, in place.
void ExpandEscapes(char *text);
// A count as the settings file writes it: blanks, a sign, digits.
int32_t ParseCount(const char *text);
