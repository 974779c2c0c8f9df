// The settings file: where it is, the server list, and a server's rules.
#include "settings/settings.h"

#include <stdio.h>
#include <string.h>

#include "engine/engine.h"
#include "platform/system/environment.h"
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

enum Lookup { FOLDER_TOO_LONG, NOT_FOUND, FOUND };

// Looks for Sivrane2.ini, then Sivrane.ini, in the folder that is the first
// `dirLength` bytes of `path`, and leaves the last name tried in `path`.
// Both names must fit: a folder with room only for the shorter one could
// hide a Sivrane2.ini that would have been read first.
Lookup LookInFolder(char *path, size_t dirLength) {
    if (!JoinName(path, dirLength, "Sivrane2.ini"))
        return FOLDER_TOO_LONG;
    if (PathExists(path))
        return FOUND;
    JoinName(path, dirLength, "Sivrane.ini"); // shorter: it fits
    return PathExists(path) ? FOUND : NOT_FOUND;
}

// The executable's folder into `path`, its length into `*dirLength`; 0
// when there is none or the path does not fit.
int ExecutableFolder(const char *exePath, char *path, size_t *dirLength) {
    if (!exePath)
        return 0;
    size_t length = strnlen(exePath, PATH_BUFFER);
    if (length >= PATH_BUFFER)
        return 0;
    memcpy(path, exePath, length + 1);
    const char *separator = strrchr(path, PATH_SEPARATOR);
    if (!separator)
        return 0;
    *dirLength = size_t(separator - path);
    return 1;
}

// The folder `base` (its first `baseLength` bytes) followed by `tail`, in
// `path`; 0 when it is relative or does not fit. Trailing slashes of
// `base` go, so that "/home/me/" gives no doubled slash.
int ConfigFolder(const char *base, size_t baseLength, const char *tail, char *path,
                 size_t *dirLength) {
    if (baseLength == 0 || base[0] != '/')
        return 0;
    while (baseLength > 0 && base[baseLength - 1] == '/')
        --baseLength;
    size_t tailLength = strlen(tail);
    if (baseLength + tailLength >= PATH_BUFFER)
        return 0;
    memcpy(path, base, baseLength);
    memcpy(path + baseLength, tail, tailLength + 1);
    *dirLength = baseLength + tailLength;
    return 1;
}

int CopyPath(const char *path, char *settingsPath) {
    memcpy(settingsPath, path, strlen(path) + 1);
    return 1;
}

} // namespace

int LocateSettingsFrom(const char *exePath, char *settingsPath) {
    char path[PATH_BUFFER];
    size_t dirLength;
    if (!ExecutableFolder(exePath, path, &dirLength) ||
        LookInFolder(path, dirLength) == FOLDER_TOO_LONG)
        return 0;
    return CopyPath(path, settingsPath); // Sivrane.ini when neither exists
}

int LocateSettingsFrom(const char *exePath, const ConfigEnvironment &environment,
                       char *settingsPath) {
    char path[PATH_BUFFER];
    size_t dirLength;
    // The path to give when no folder has a file; empty when there is none.
    char fallback[PATH_BUFFER] = "";
    if (ExecutableFolder(exePath, path, &dirLength)) {
        Lookup found = LookInFolder(path, dirLength);
        if (found == FOUND)
            return CopyPath(path, settingsPath);
        if (found == NOT_FOUND)
            CopyPath(path, fallback);
    }

    const char *configHome = environment.configHome ? environment.configHome : "";
    const char *home = environment.home ? environment.home : "";
    bool inHome = configHome[0] == '/'
                      ? ConfigFolder(configHome, strlen(configHome), "/sivrane", path, &dirLength)
                      : ConfigFolder(home, strlen(home), "/.config/sivrane", path, &dirLength);
    if (inHome && LookInFolder(path, dirLength) == FOUND)
        return CopyPath(path, settingsPath);

    const char *dirs = environment.configDirs;
    if (!dirs || !dirs[0])
        dirs = "/etc/xdg";
    for (const char *entry = dirs;; ++entry) {
        const char *colon = strchr(entry, ':');
        size_t entryLength = colon ? size_t(colon - entry) : strlen(entry);
        if (ConfigFolder(entry, entryLength, "/sivrane", path, &dirLength) &&
            LookInFolder(path, dirLength) == FOUND)
            return CopyPath(path, settingsPath);
        if (!colon)
            break;
        entry = colon;
    }

    if (!fallback[0])
        return 0;
    return CopyPath(fallback, settingsPath);
}

int LocateSettings(char *settingsPath) {
    char exePath[PATH_BUFFER];
    bool haveExe = GetExecutablePath(exePath, PATH_BUFFER) > 0;
#ifdef _WIN32
    // Windows looks beside the program only, as it always has.
    return haveExe && LocateSettingsFrom(exePath, settingsPath);
#else
    ConfigEnvironment environment = {EnvironmentValue("XDG_CONFIG_HOME"),
                                     EnvironmentValue("HOME"),
                                     EnvironmentValue("XDG_CONFIG_DIRS")};
    return LocateSettingsFrom(haveExe ? exePath : nullptr, environment, settingsPath);
#endif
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
