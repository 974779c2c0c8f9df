// libFuzzer target for the settings reader and rule loading. Each input is
// written as the settings file; it is then looked up with the section
// names, keys and values found in it, with small destinations, and its
// rule counts, rule sets and server names are loaded.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/system/profile.h"
#include "settings/settings.h"

namespace {

void Expect(bool ok, const char *what);

// Everything the fuzzer asks of the settings layer, in one place.
struct Loaded {
    int32_t count = 0;                // ReadRuleCount(server)
    int result = 0;                   // LoadRuleSet(server, count)
    std::vector<std::string> servers; // LoadServerNames, when asked for
};

// `table` is the rule table before the load, and after it.
Loaded LoadSettings(const std::string &path, const std::string &server,
                    CutRule (&table)[MAX_RULES], bool listServers) {
    Loaded loaded;
    loaded.count = ReadRuleCount(path.c_str(), server.c_str());
    RuleTable rules;
    rules.count = -1;
    memcpy(rules.rules, table, sizeof rules.rules);
    loaded.result = LoadRuleSet(path.c_str(), server.c_str(), loaded.count, &rules);
    memcpy(table, rules.rules, sizeof rules.rules);
    if (loaded.result)
        Expect(rules.count == std::max(loaded.count, 0), "the table holds the count loaded");
    else
        Expect(rules.count == -1, "a refused count leaves the table as it was");
    if (listServers)
        loaded.servers = LoadServerNames(path.c_str());
    return loaded;
}

const size_t kNone = std::string::npos;
// LoadServerNames makes one lookup per name the file's count promises; a
// list longer than this is not asked for, or a count of 2^31 would take
// the fuzzer hours.
const int32_t kMostServers = 100;

void Expect(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "settings_fuzz: check failed: %s\n", what);
        abort();
    }
}

std::string g_folder;  // a temporary folder of this process
std::string g_path;    // the settings file, rewritten for every input
std::string g_later;   // the same file with more lines after it
std::string g_missing; // a file that never exists

void RemoveFolder() {
    unlink(g_path.c_str());
    unlink(g_later.c_str());
    rmdir(g_folder.c_str());
}

void WriteFile(const std::string &path, const std::string &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Expect(fd >= 0, "a settings file can be written");
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        Expect(n > 0, "a settings file can be written");
        done += size_t(n);
    }
    close(fd);
}

// One lookup into a destination of exactly `size` bytes on the heap, so
// that AddressSanitizer flags a write past it.
std::string Lookup(const std::string &section, const std::string &key, const std::string &fallback,
                   int size, const std::string &path = g_path) {
    char *dest = static_cast<char *>(malloc(size_t(size)));
    memset(dest, 0x55, size_t(size));
    int length = ReadProfileString(section.c_str(), key.c_str(), fallback.c_str(), dest, size,
                                   path.c_str());
    Expect(length >= 0 && length <= size - 1, "a value is at most size - 1 bytes");
    Expect(dest[length] == '\0', "the destination is NUL-terminated");
    Expect(memchr(dest, '\0', size_t(length)) == nullptr, "the length is the value's");
    std::string value(dest, size_t(length));
    free(dest);
    return value;
}

// The references.

// A count as strtoll reads it in base 10, kept to 32 bits.
int32_t RefCount(const std::string &text) {
    long long n = strtoll(text.c_str(), nullptr, 10);
    return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

std::string RefReplace(std::string s, const std::string &from, const std::string &to) {
    for (size_t p = 0; (p = s.find(from, p)) != kNone; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

std::string RefExpand(const std::string &s) {
    return RefReplace(RefReplace(s, "\\r", "\r"), "\\n", "\n");
}

// What a default becomes: trailing spaces go (never its first byte), then
// a pair of matching quotes.
std::string RefDefault(std::string d) {
    while (d.size() > 1 && d.back() == ' ')
        d.pop_back();
    if (d.size() >= 2 && (d[0] == '"' || d[0] == '\'') && d.back() == d[0])
        d = d.substr(1, d.size() - 2);
    return d;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the sequence a byte from 0xC0 begins; 1 for any other.
int SequenceLength(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

// Every byte from 0xC0 is followed by as many continuation bytes as it
// announces, and no other byte is one: UTF-8 as far as the cut looks.
bool WholeSequences(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        if (IsContinuation(s[i]))
            return false;
        size_t more = size_t(SequenceLength(s[i]) - 1);
        for (size_t k = 1; k <= more; ++k)
            if (i + k >= s.size() || !IsContinuation(s[i + k]))
                return false;
        i += more + 1;
    }
    return true;
}

std::string FlipCase(std::string s) {
    for (char &c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            c = char(c ^ 0x20);
    return s;
}

std::string CString(const std::string &s) { return s.substr(0, s.find('\0')); }

// Names and values as they stand in the file, to look up.
struct Harvest {
    std::vector<std::string> sections{"ServerName", ""};
    std::vector<std::pair<std::string, std::string>> keys; // section, key
    std::string value;                                     // the first value
};

Harvest Gather(const std::string &file) {
    Harvest h;
    std::string section;
    bool haveValue = false;
    for (size_t p = 0; p <= file.size();) {
        size_t lineEnd = file.find_first_of("\r\n", p);
        if (lineEnd == kNone)
            lineEnd = file.size();
        std::string line = file.substr(p, lineEnd - p);
        p = lineEnd + 1;
        size_t first = line.find_first_not_of(" \t\v\f");
        size_t close = line.rfind(']');
        if (first != kNone && line[first] == '[' && close != kNone && close > first) {
            section = CString(line.substr(first + 1, close - first - 1));
            if (h.sections.size() < 6 &&
                std::find(h.sections.begin(), h.sections.end(), section) == h.sections.end())
                h.sections.push_back(section);
            continue;
        }
        size_t equals = line.find('=');
        if (equals == kNone)
            continue;
        if (h.keys.size() < 8)
            h.keys.emplace_back(section, CString(line.substr(0, equals)));
        if (!haveValue) {
            h.value = CString(line.substr(equals + 1));
            haveValue = true;
        }
    }
    return h;
}

// One key: the whole value; whether it is found, whatever the default (and
// the default when it is not); the case of the names and the blanks around
// them; lines added after the file (the first section and the first key
// win); cuts of the value.
void CheckKey(const std::string &file, const std::string &section, const std::string &key,
              const std::string &fallback, unsigned salt) {
    const int whole = int(file.size()) + 2;
    std::string value = Lookup(section, key, "", whole);
    Expect(value.empty() || file.find(value) != kNone, "a value is bytes of the file");
    Expect(value.find_first_of("\r\n") == kNone, "a value holds no line end");
    std::string other = Lookup(section, key, "\x01", whole);
    Expect(other == value || (value.empty() && other == "\x01"),
           "the default does not decide whether a key is found");
    const bool found = other == value;
    Expect(Lookup(section, key, fallback, whole) == (found ? value : RefDefault(fallback)),
           "a key not found gives the default");
    if (found)
        Expect(Lookup(section, key, "", whole, g_later) == value, "a later line changes nothing");
    Expect(Lookup(" \t" + FlipCase(section) + "\v\f ", "\t " + FlipCase(key) + " ", "", whole) ==
               value,
           "names match without regard to case and blanks");

    const int length = int(value.size());
    const bool whole_sequences = WholeSequences(value);
    for (int size : {1, 2, length - 1, length, length + 1, 1 + int(salt % unsigned(length + 1))}) {
        if (size < 1)
            continue;
        std::string cut = Lookup(section, key, "", size);
        Expect(value.compare(0, cut.size(), cut) == 0, "a cut value is a prefix of the value");
        int room = size - 1;
        if (length <= room) {
            Expect(cut == value, "a value that fits is not cut");
            continue;
        }
        // Only a split character is dropped: a lead byte from 0xC0 and
        // fewer continuation bytes than it announces, with one more at the
        // cut.
        int dropped = room - int(cut.size());
        Expect(dropped >= 0 && dropped <= 3, "at most a split character is dropped");
        if (dropped) {
            Expect(IsContinuation(value[size_t(room)]), "a cut inside a character only");
            Expect(SequenceLength(value[cut.size()]) > dropped,
                   "the dropped bytes are the start of a longer character");
            for (int i = 1; i < dropped; ++i)
                Expect(IsContinuation(value[cut.size() + size_t(i)]),
                       "the dropped bytes are one character");
        }
        if (whole_sequences) {
            size_t boundary = size_t(room);
            while (IsContinuation(value[boundary]))
                --boundary;
            Expect(cut.size() == boundary, "UTF-8 is cut before the split character");
        }
    }
}

// The server names as shown: a file that is not UTF-8 is read as
// Shift-JIS for display.
std::string RefShown(const std::string &name) {
    ProfileEncoding encoding = ProfileFileEncoding(g_path.c_str());
    return ProfileTextForDisplay(name, encoding);
}

// The section of the server shown as `shown`: the first listed name shown
// so, or `shown` itself.
std::string RefSection(const std::string &shown) {
    if (ProfileFileEncoding(g_path.c_str()) == PROFILE_UTF8)
        return shown;
    int32_t count = std::min(RefCount(Lookup("ServerName", "SNo", "0", RULE_TEXT)), MAX_SERVERS);
    for (int32_t i = 0; i < count; ++i) {
        char key[24];
        snprintf(key, sizeof key, "SName%02d", int(i));
        std::string name = Lookup("ServerName", key, "", RULE_TEXT);
        if (RefShown(name) == shown)
            return name;
    }
    return shown;
}

// The rules of one section: its count, and what loading them did to a
// marked table; the section is named as the window names a server, as
// the list shows it.
void CheckRules(const std::string &section, bool listServers) {
    CutRule table[MAX_RULES];
    for (int k = 0; k < MAX_RULES; ++k) {
        memset(&table[k], 'A' + k, sizeof table[k]);
        table[k].start[RULE_TEXT - 1] = table[k].end[RULE_TEXT - 1] = 0;
        table[k].replacement[RULE_TEXT - 1] = 0;
    }
    CutRule marked[MAX_RULES];
    memcpy(marked, table, sizeof table);

    Loaded loaded = LoadSettings(g_path, section, table, listServers);
    const std::string read = RefSection(section);
    Expect(loaded.count == RefCount(Lookup(read, "SNo", "0", RULE_TEXT)), "the rule count");
    int32_t count = loaded.count;
    if (count > MAX_RULES) {
        Expect(loaded.result == 0, "a count above the table's size is refused");
        Expect(memcmp(table, marked, sizeof table) == 0, "a refused count loads nothing");
    } else {
        Expect(loaded.result == 1, "a count within the table is loaded");
        for (int32_t k = 0; k < MAX_RULES; ++k) {
            if (k >= count) {
                Expect(memcmp(&table[k], &marked[k], sizeof table[k]) == 0,
                       "rules past the count are left alone");
                continue;
            }
            const char *prefixes[] = {"FChar", "TChar", "LChar"};
            char *fields[] = {table[k].start, table[k].end, table[k].replacement};
            for (int f = 0; f < 3; ++f) {
                Expect(memchr(fields[f], '\0', RULE_TEXT) != nullptr, "a rule string has its NUL");
                char key[24];
                snprintf(key, sizeof key, "%s%02d", prefixes[f], int(k));
                std::string rule = fields[f];
                Expect(rule == RefExpand(Lookup(read, key, "", RULE_TEXT)),
                       "a rule string is its value with the escapes expanded");
                Expect(rule.find("\\r") == kNone && rule.find("\\n") == kNone,
                       "no escape is left in a rule string");
            }
        }
    }

    if (listServers) {
        Expect(loaded.servers.size() == size_t(std::min(std::max(count, 0), MAX_SERVERS)),
               "one name per server, up to the bound");
        for (size_t i = 0; i < loaded.servers.size(); ++i) {
            char key[24];
            snprintf(key, sizeof key, "SName%02d", int(i));
            Expect(loaded.servers[i] == RefShown(Lookup(section, key, "", RULE_TEXT)),
                   "a server's name, as shown");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Each input is written twice: a folder in memory (/dev/shm) is several
    // times faster than one on disk, where rewriting a file waits on it.
    const char *tmp = getenv("TMPDIR");
    const std::string bases[] = {tmp ? tmp : "", "/dev/shm", "/tmp"};
    for (const std::string &base : bases) {
        std::string pattern = base + "/sivrane-fuzz-XXXXXX";
        if (!base.empty() && mkdtemp(pattern.data())) {
            g_folder = pattern;
            break;
        }
    }
    Expect(!g_folder.empty(), "a temporary folder");
    g_path = g_folder + "/Sivrane.ini";
    g_later = g_folder + "/later.ini";
    g_missing = g_folder + "/missing.ini";
    Expect(g_path.size() < PATH_BUFFER, "the settings path fits its buffer");
    atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file(reinterpret_cast<const char *>(data), size);
    WriteFile(g_path, file);
    Harvest h = Gather(file);
    // The same keys again after the file, in their own sections and in the
    // last one.
    std::string later = file + "\n";
    for (const auto &[section, key] : h.keys)
        later += key + "=later\n[" + section + "]\n" + key + "=later\n";
    WriteFile(g_later, later);

    // A destination of no bytes is left alone.
    char untouched = 'x';
    Expect(ReadProfileString("ServerName", "SNo", "x", &untouched, 0, g_path.c_str()) == 0 &&
               untouched == 'x',
           "a destination of size 0 is not written");
    // Without the file, the default, trailing spaces and quotes gone.
    Expect(Lookup("ServerName", "SNo", h.value, int(h.value.size()) + 2, g_missing) ==
               RefDefault(h.value),
           "no file gives the default");

    unsigned salt = 0;
    for (const auto &[section, key] : h.keys)
        CheckKey(file, section, key, h.value, salt++ * 7 + unsigned(size));

    int32_t servers = RefCount(Lookup("ServerName", "SNo", "0", RULE_TEXT));
    for (const std::string &section : h.sections)
        CheckRules(section, section == "ServerName" && servers <= kMostServers);
    return 0;
}
