// The settings file: where it is, the server list, and a server's rules.
#include "settings/settings.h"

#include "platform/system/console.h"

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

// One lookup in the settings file: a UTF-8 file's own bytes, so that its
// markers match UTF-8 pages, or what the system's reader gives.
void ReadValue(const char *settingsPath, ProfileEncoding encoding, const char *section,
               const char *key, const char *fallback, char *dest) {
    if (encoding == PROFILE_UTF8)
        ReadProfileBytes(section, key, fallback, dest, kValueSize, settingsPath);
    else
        ReadProfileString(section, key, fallback, dest, kValueSize, settingsPath);
}

int32_t ReadCount(const char *settingsPath, ProfileEncoding encoding, const char *section) {
    char value[kValueSize];
    ReadValue(settingsPath, encoding, section, "SNo", "0", value);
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

std::vector<std::string> SettingsFolders(const char *exePath,
                                         const ConfigEnvironment &environment) {
    std::vector<std::string> folders;
    char path[PATH_BUFFER];
    size_t dirLength;
    if (ExecutableFolder(exePath, path, &dirLength))
        folders.emplace_back(path, dirLength);

    const char *configHome = environment.configHome ? environment.configHome : "";
    const char *home = environment.home ? environment.home : "";
    bool inHome = configHome[0] == '/'
                      ? ConfigFolder(configHome, strlen(configHome), "/sivrane", path, &dirLength)
                      : ConfigFolder(home, strlen(home), "/.config/sivrane", path, &dirLength);
    if (inHome)
        folders.emplace_back(path, dirLength);

    const char *dirs = environment.configDirs;
    if (!dirs || !dirs[0])
        dirs = "/etc/xdg";
    for (const char *entry = dirs;; ++entry) {
        const char *colon = strchr(entry, ':');
        size_t entryLength = colon ? size_t(colon - entry) : strlen(entry);
        if (ConfigFolder(entry, entryLength, "/sivrane", path, &dirLength))
            folders.emplace_back(path, dirLength);
        if (!colon)
            break;
        entry = colon;
    }
    return folders;
}

int LocateSettingsFrom(const char *exePath, const ConfigEnvironment &environment,
                       char *settingsPath) {
    char path[PATH_BUFFER];
    // The path to give when no folder has a file; empty when there is none.
    char fallback[PATH_BUFFER] = "";
    char exeFolder[PATH_BUFFER];
    size_t exeLength = 0;
    bool haveExe = ExecutableFolder(exePath, exeFolder, &exeLength);
    for (const std::string &folder : SettingsFolders(exePath, environment)) {
        if (folder.size() >= PATH_BUFFER)
            continue;
        memcpy(path, folder.c_str(), folder.size() + 1);
        Lookup found = LookInFolder(path, folder.size());
        if (found == FOUND)
            return CopyPath(path, settingsPath);
        // Only the executable's folder (always the first) gives the fallback.
        if (found == NOT_FOUND && haveExe && !fallback[0] && folder.size() == exeLength &&
            memcmp(folder.c_str(), exeFolder, exeLength) == 0)
            CopyPath(path, fallback);
    }
    if (!fallback[0])
        return 0;
    return CopyPath(fallback, settingsPath);
}

namespace {

// Windows looks beside the program only, as it always has.
bool BesideProgramOnly() { return !SettingsBeyondProgramFolder(); }

ConfigEnvironment ProcessEnvironment() {
    return {EnvironmentValue("XDG_CONFIG_HOME"), EnvironmentValue("HOME"),
            EnvironmentValue("XDG_CONFIG_DIRS")};
}

} // namespace

std::vector<std::string> SettingsPlaces() {
    char exePath[PATH_BUFFER];
    bool haveExe = GetExecutablePath(exePath, PATH_BUFFER) > 0;
    std::vector<std::string> folders;
    if (!BesideProgramOnly()) {
        folders = SettingsFolders(haveExe ? exePath : nullptr, ProcessEnvironment());
    } else {
        char path[PATH_BUFFER];
        size_t dirLength;
        if (haveExe && ExecutableFolder(exePath, path, &dirLength))
            folders.emplace_back(path, dirLength);
    }
    std::vector<std::string> places;
    for (const std::string &folder : folders)
        for (const char *name : {"Sivrane2.ini", "Sivrane.ini"})
            places.push_back(folder + PATH_SEPARATOR + name);
    return places;
}

int LocateSettings(char *settingsPath) {
    char exePath[PATH_BUFFER];
    bool haveExe = GetExecutablePath(exePath, PATH_BUFFER) > 0;
    if (BesideProgramOnly())
        return haveExe && LocateSettingsFrom(exePath, settingsPath);
    return LocateSettingsFrom(haveExe ? exePath : nullptr, ProcessEnvironment(), settingsPath);
}

namespace {

// The server names as the file holds them, or shown (ProfileTextForDisplay).
std::vector<std::string> ServerNames(const char *settingsPath, ProfileEncoding encoding,
                                     bool shown) {
    std::vector<std::string> names;
    int32_t count = ReadCount(settingsPath, encoding, kListSection);
    if (count > MAX_SERVERS)
        count = MAX_SERVERS;
    for (int32_t i = 0; i < count; ++i) {
        char key[24];
        char name[kValueSize];
        IndexedKey(key, sizeof key, "SName", i);
        ReadValue(settingsPath, encoding, kListSection, key, "", name);
        names.push_back(shown ? ProfileTextForDisplay(name, encoding) : name);
    }
    return names;
}

// The section of the server shown as `shownName` at `position` of the
// list (-1: not known): the name at that position as the file holds it,
// so that servers whose names look alike when shown (é and è both as '?')
// each run by their own section; when the file has changed since and
// shows another name there, or no position is known, the first listed name
// shown so. A name that is not listed is taken as it is.
std::string ServerSection(const char *settingsPath, ProfileEncoding encoding,
                          const char *shownName, int32_t position) {
    std::string shown = shownName ? shownName : "";
    if (ProfileShownAsRead(encoding))
        return shown;
    std::vector<std::string> names = ServerNames(settingsPath, encoding, false);
    if (position >= 0 && static_cast<size_t>(position) < names.size() &&
        ProfileTextForDisplay(names[position], encoding) == shown)
        return names[position];
    for (const std::string &name : names)
        if (ProfileTextForDisplay(name, encoding) == shown)
            return name;
    return shown;
}

} // namespace

std::vector<std::string> LoadServerNames(const char *settingsPath) {
    return ServerNames(settingsPath, ProfileFileEncoding(settingsPath), true);
}

int32_t FindServer(const char *settingsPath, const char *serverName) {
    ProfileEncoding encoding = ProfileFileEncoding(settingsPath);
    std::vector<std::string> names = ServerNames(settingsPath, encoding, false);
    int32_t alike = -1, alikeCount = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        bool exact = true;
        if (ProfileTextForDisplay(names[i], encoding, &exact) != serverName)
            continue;
        if (exact)
            return static_cast<int32_t>(i);
        if (alikeCount++ == 0)
            alike = static_cast<int32_t>(i);
    }
    return alikeCount == 1 ? alike : -1;
}

int32_t ReadRuleCount(const char *settingsPath, const char *serverName, int32_t position) {
    ProfileEncoding encoding = ProfileFileEncoding(settingsPath);
    std::string section = ServerSection(settingsPath, encoding, serverName, position);
    return ReadCount(settingsPath, encoding, section.c_str());
}

int LoadRuleSet(const char *settingsPath, const char *shownName, int32_t count,
                RuleTable *rules, int32_t position) {
    if (count > MAX_RULES)
        return 0;
    ProfileEncoding encoding = ProfileFileEncoding(settingsPath);
    std::string section =
        count > 0 ? ServerSection(settingsPath, encoding, shownName, position) : "";
    const char *serverName = section.c_str();
    for (int32_t k = 0; k < count; ++k) {
        CutRule &rule = rules->rules[k];
        char key[24];
        IndexedKey(key, sizeof key, "FChar", k);
        ReadValue(settingsPath, encoding, serverName, key, "", rule.start);
        IndexedKey(key, sizeof key, "TChar", k);
        ReadValue(settingsPath, encoding, serverName, key, "", rule.end);
        IndexedKey(key, sizeof key, "LChar", k);
        ReadValue(settingsPath, encoding, serverName, key, "", rule.replacement);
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
