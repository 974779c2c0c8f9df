// The settings file: where it is, the server list, and a server's rules.
#include "settings/settings.h"

#include "platform/system/console.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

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

// Whether a path of `length` bytes fits a path buffer with its NUL: the
// one statement of the 260-byte limit in the lookup.
bool FitsPathBuffer(size_t length) { return length + 1 <= PATH_BUFFER; }

// `folder`, a separator and `name` into `path`, a path buffer; 0 when it
// does not fit.
int JoinName(const std::string &folder, const char *name, char *path) {
    size_t nameLength = strlen(name);
    if (!FitsPathBuffer(folder.size() + 1 + nameLength))
        return 0;
    memcpy(path, folder.data(), folder.size());
    path[folder.size()] = PATH_SEPARATOR;
    memcpy(path + folder.size() + 1, name, nameLength + 1);
    return 1;
}

int CopyPath(const char *path, char *settingsPath) {
    memcpy(settingsPath, path, strlen(path) + 1);
    return 1;
}

enum Lookup { FOLDER_TOO_LONG, NOT_FOUND, FOUND };

// Looks for Sivrane2.ini, then Sivrane.ini, in `folder`, and leaves the
// last name tried in `path`. Both names must fit: a folder with room only
// for the shorter one could hide a Sivrane2.ini that would have been read
// first.
Lookup LookInFolder(const std::string &folder, char *path) {
    if (!JoinName(folder, "Sivrane2.ini", path))
        return FOLDER_TOO_LONG;
    if (PathExists(path))
        return FOUND;
    JoinName(folder, "Sivrane.ini", path); // shorter: it fits
    return PathExists(path) ? FOUND : NOT_FOUND;
}

// The executable's folder; "" when there is none, or when the path is
// longer than any the system gives (GetExecutablePath's buffer).
std::string ExecutableFolder(const char *exePath) {
    if (!exePath || !FitsPathBuffer(strnlen(exePath, PATH_BUFFER)))
        return "";
    const char *separator = strrchr(exePath, PATH_SEPARATOR);
    return separator ? std::string(exePath, separator) : "";
}

// The folder `base` (its first `length` bytes) followed by `tail`; "" when
// it is relative. Trailing slashes of `base` go, so that "/home/me/" gives
// no doubled slash.
std::string ConfigFolder(const char *base, size_t length, const char *tail) {
    if (length == 0 || base[0] != '/')
        return "";
    while (length > 0 && base[length - 1] == '/')
        --length;
    return std::string(base, length) + tail;
}

// Whether `folder` is one of the ':'-separated `list`.
bool InList(const std::string &folder, const char *list) {
    for (const char *entry = list; entry;) {
        const char *colon = strchr(entry, ':');
        size_t length = colon ? size_t(colon - entry) : strlen(entry);
        while (length > 1 && entry[length - 1] == '/')
            --length;
        if (length == folder.size() && memcmp(entry, folder.data(), length) == 0)
            return true;
        entry = colon ? colon + 1 : nullptr;
    }
    return false;
}

// A program that carries its settings with it: outside the folders of
// installed programs, with a settings file beside it.
bool IsPortableCopy(const std::string &folder, const ConfigEnvironment &environment) {
    if (environment.installFolders && InList(folder, environment.installFolders))
        return false;
    char path[PATH_BUFFER];
    return LookInFolder(folder, path) == FOUND;
}

// The user's own folder, "" when HOME and XDG_CONFIG_HOME name none.
std::string UserFolder(const ConfigEnvironment &environment) {
    const char *configHome = environment.configHome ? environment.configHome : "";
    const char *home = environment.home ? environment.home : "";
    return configHome[0] == '/' ? ConfigFolder(configHome, strlen(configHome), "/sivrane")
                                : ConfigFolder(home, strlen(home), "/.config/sivrane");
}

void AddFolder(std::vector<std::string> *folders, const std::string &folder) {
    if (!folder.empty() && std::find(folders->begin(), folders->end(), folder) == folders->end())
        folders->push_back(folder);
}

} // namespace

std::vector<std::string> SettingsFolders(const char *exePath,
                                         const ConfigEnvironment &environment) {
    std::vector<std::string> folders;
    std::string program = ExecutableFolder(exePath);
    if (environment.besideProgramOnly) {
        AddFolder(&folders, program);
        return folders;
    }
    if (!program.empty() && IsPortableCopy(program, environment))
        AddFolder(&folders, program);
    AddFolder(&folders, UserFolder(environment));
    const char *dirs = environment.configDirs;
    if (!dirs || !dirs[0])
        dirs = "/etc/xdg";
    for (const char *entry = dirs; entry;) {
        const char *colon = strchr(entry, ':');
        size_t length = colon ? size_t(colon - entry) : strlen(entry);
        AddFolder(&folders, ConfigFolder(entry, length, "/sivrane"));
        entry = colon ? colon + 1 : nullptr;
    }
    if (environment.systemFolder)
        AddFolder(&folders, ConfigFolder(environment.systemFolder,
                                         strlen(environment.systemFolder), ""));
    return folders;
}

int LocateSettingsFrom(const char *exePath, const ConfigEnvironment &environment,
                       char *settingsPath) {
    char path[PATH_BUFFER];
    std::vector<std::string> folders = SettingsFolders(exePath, environment);
    for (const std::string &folder : folders)
        if (LookInFolder(folder, path) == FOUND)
            return CopyPath(path, settingsPath);
    // Nothing anywhere: the file to read as empty meanwhile.
    std::string program = ExecutableFolder(exePath);
    std::string fallback = !program.empty() && !folders.empty() && folders[0] == program
                               ? program
                               : UserFolder(environment);
    if (fallback.empty() || LookInFolder(fallback, path) == FOLDER_TOO_LONG)
        return 0;
    return CopyPath(path, settingsPath); // Sivrane.ini, as it does not exist
}

int LocateSettingsFrom(const char *exePath, char *settingsPath) {
    ConfigEnvironment besideOnly = {nullptr, nullptr, nullptr};
    besideOnly.besideProgramOnly = true;
    return LocateSettingsFrom(exePath, besideOnly, settingsPath);
}

ConfigEnvironment ProcessSettingsEnvironment() {
    ConfigEnvironment environment = {EnvironmentValue("XDG_CONFIG_HOME"),
                                     EnvironmentValue("HOME"),
                                     EnvironmentValue("XDG_CONFIG_DIRS")};
    // Where installed programs run from: this build's own prefix, and the
    // system's, where a package of another build puts them.
    environment.installFolders = SIVRANE_INSTALL_BINDIR ":/usr/local/bin:/usr/bin:/bin";
    environment.besideProgramOnly = !SettingsBeyondProgramFolder();
    return environment;
}

namespace {

// This process's program path, or null.
const char *ProgramPath(char *buffer) {
    return GetExecutablePath(buffer, PATH_BUFFER) > 0 ? buffer : nullptr;
}

} // namespace

std::vector<std::string> SettingsFolders() {
    char exePath[PATH_BUFFER];
    return SettingsFolders(ProgramPath(exePath), ProcessSettingsEnvironment());
}

std::vector<std::string> SettingsPlaces() {
    std::vector<std::string> places;
    for (const std::string &folder : SettingsFolders())
        for (const char *name : {"Sivrane2.ini", "Sivrane.ini"})
            places.push_back(folder + PATH_SEPARATOR + name);
    return places;
}

int LocateSettings(char *settingsPath) {
    char exePath[PATH_BUFFER];
    return LocateSettingsFrom(ProgramPath(exePath), ProcessSettingsEnvironment(), settingsPath);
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
