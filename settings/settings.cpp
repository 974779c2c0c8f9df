// The settings file: where it is, the server list, and a server's rules.
#include "settings/settings.h"

#include <stdio.h>
#include <string.h>

#include "engine/engine.h"
#include "platform/system/files.h"
#include "platform/system/modpath.h"
#include "platform/system/profile.h"

namespace {

const int kValueSize = 256;
const char kListSection[] = "ServerName";

// One lookup in the settings file.
void ReadValue(const char *settingsPath, const char *section, const char *key,
               const char *fallback, char *dest) {
    ReadProfileString(section, key, fallback, dest, kValueSize, settingsPath);
}

int32_t ReadCount(const char *settingsPath, const char *section) {
    char value[kValueSize];
    ReadValue(settingsPath, section, "SNo", "0", value);
    return ParseCount(value);
}

// `prefix` followed by the index in at least two digits: SName00, FChar07.
void IndexedKey(char *key, size_t size, const char *prefix, int32_t index) {
    snprintf(key, size, "%s%02d", prefix, static_cast<int>(index));
}

// Puts `name` after the first `dirLength` bytes of `path`, with a separator.
// 0 when it does not fit in a path buffer with its NUL.
int JoinName(char *path, size_t dirLength, const char *name) {
    size_t nameLength = strlen(name);
    if (dirLength + 1 + nameLength + 1 > PATH_BUFFER)
        return 0;
    path[dirLength] = PATH_SEPARATOR;
    memcpy(path + dirLength + 1, name, nameLength + 1);
    return 1;
}

} // namespace

int LocateSettingsFrom(const char *exePath, char *settingsPath) {
    if (!exePath)
        return 0;
    size_t length = strnlen(exePath, PATH_BUFFER);
    if (length >= PATH_BUFFER)
        return 0;
    char path[PATH_BUFFER];
    memcpy(path, exePath, length + 1);
    const char *separator = strrchr(path, PATH_SEPARATOR);
    if (!separator)
        return 0;
    size_t dirLength = size_t(separator - path);
    // Both names must fit: a directory with room only for the shorter one
    // could hide a Sivrane2.ini that would have been read first.
    if (!JoinName(path, dirLength, "Sivrane2.ini"))
        return 0;
    if (!PathExists(path) && !JoinName(path, dirLength, "Sivrane.ini"))
        return 0;
    memcpy(settingsPath, path, strlen(path) + 1);
    return 1;
}

int LocateSettings(char *settingsPath) {
    char exePath[PATH_BUFFER];
    if (!GetExecutablePath(exePath, PATH_BUFFER))
        return 0;
    return LocateSettingsFrom(exePath, settingsPath);
}

std::vector<std::string> LoadServerNames(const char *settingsPath) {
    std::vector<std::string> names;
    int32_t count = ReadCount(settingsPath, kListSection);
    if (count > MAX_SERVERS)
        count = MAX_SERVERS;
    for (int32_t i = 0; i < count; ++i) {
        char key[24];
        char name[kValueSize];
        IndexedKey(key, sizeof key, "SName", i);
        ReadValue(settingsPath, kListSection, key, "", name);
        names.push_back(name);
    }
    return names;
}

int32_t ReadRuleCount(const char *settingsPath, const char *serverName) {
    return ReadCount(settingsPath, serverName ? serverName : "");
}

int LoadRuleSet(const char *settingsPath, const char *serverName, int32_t count,
                RuleTable *rules) {
    if (count > MAX_RULES)
        return 0;
    if (!serverName)
        serverName = "";
    for (int32_t k = 0; k < count; ++k) {
        CutRule &rule = rules->rules[k];
        char key[24];
        IndexedKey(key, sizeof key, "FChar", k);
        ReadValue(settingsPath, serverName, key, "", rule.start);
        IndexedKey(key, sizeof key, "TChar", k);
        ReadValue(settingsPath, serverName, key, "", rule.end);
        IndexedKey(key, sizeof key, "LChar", k);
        ReadValue(settingsPath, serverName, key, "", rule.replacement);
        ExpandEscapes(rule.start);
        ExpandEscapes(rule.end);
        ExpandEscapes(rule.replacement);
    }
    rules->count = count > 0 ? count : 0;
    return 1;
}

void ExpandEscapes(char *text) {
    ReplaceAll(text, "\\r", "\r");
    ReplaceAll(text, "\\n", "\n");
}

int32_t ParseCount(const char *text) {
    const char *p = text ? text : "";
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulate the magnitude toward the limit of its sign; past it the
    // value saturates.
    const int64_t limit = negative ? -int64_t(INT32_MIN) : int64_t(INT32_MAX);
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    return int32_t(negative ? -magnitude : magnitude);
}
