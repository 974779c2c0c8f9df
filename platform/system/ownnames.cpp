#include "platform/system/ownnames.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/system/fspath.h"

namespace {

bool IsUniqueLetters(const std::string &text, size_t from, size_t count) {
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i) {
        char c = text[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter)
            return false;
    }
    return true;
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` ends with `suffix`, as the file system compares names.
bool EndsWith(const std::string &name, const char *suffix) {
    size_t length = strlen(suffix);
    return name.size() > length && SameFileName(name.substr(name.size() - length), suffix);
}

} // namespace

bool BackupName(const char *path, unsigned long long n, char *out, size_t outSize) {
    std::string name = path;
    name += kBackupSuffix;
    if (n > 1)
        name += std::to_string(n);
    if (name.size() + 1 > outSize)
        return false;
    memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

std::string ShortJournalName(const std::string &name) {
    uint64_t hash = 14695981039346656037ull; // FNV-1a, of the name as it is spelt
    for (char c : name) {
        hash ^= static_cast<unsigned char>(FileNamesIgnoreCase() ? Fold(c) : c);
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string text = kShortJournalPrefix;
    for (int shift = 60; shift >= 0; shift -= 4)
        text += digits[(hash >> shift) & 0xF];
    return text + kJournalSuffix;
}

OwnName ClassifyOwnName(const std::string &name) {
    OwnName own;
    size_t prefix = strlen(kShortJournalPrefix);
    if (name.size() == prefix + kShortJournalDigits + strlen(kJournalSuffix) &&
        SameFileName(name.substr(0, prefix), kShortJournalPrefix) &&
        EndsWith(name, kJournalSuffix) &&
        name.find_first_not_of("0123456789abcdefABCDEF", prefix) == prefix + kShortJournalDigits) {
        own.kind = OwnKind::ShortJournal;
        return own;
    }
    if (EndsWith(name, kJournalSuffix)) {
        own.kind = OwnKind::Journal;
        own.of = name.substr(0, name.size() - strlen(kJournalSuffix));
        return own;
    }
    // NAME + infix + six letters, the infix at its place from the end.
    size_t infixLength = strlen(kNewInfix);
    if (name.size() > infixLength + kUniqueLength) {
        size_t at = name.size() - kUniqueLength - infixLength;
        std::string infix = name.substr(at, infixLength);
        if ((SameFileName(infix, kNewInfix) || SameFileName(infix, kOldInfix)) &&
            IsUniqueLetters(name, at + infixLength, kUniqueLength)) {
            own.kind = OwnKind::Working;
            own.of = name.substr(0, at);
            return own;
        }
    }
    std::string stray = std::string(kShortWorkingPrefix) + kNewInfix;
    size_t strayLength = stray.size() + kUniqueLength + strlen(kShortWorkingEnd);
    if (name.size() == strayLength && SameFileName(name.substr(0, stray.size()), stray) &&
        IsUniqueLetters(name, stray.size(), kUniqueLength) && EndsWith(name, kShortWorkingEnd)) {
        own.kind = OwnKind::Stray;
        return own;
    }
    // NAME.bac or NAME.bacN, N from 2 with no leading zero.
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9')
        ++digits;
    std::string rest = name.substr(0, name.size() - digits);
    std::string number = name.substr(name.size() - digits);
    if (!EndsWith(rest, kBackupSuffix) || digits > 18 || (digits > 0 && number[0] == '0'))
        return own;
    unsigned long long n = digits ? std::stoull(number) : 1;
    if (digits > 0 && n < 2)
        return own;
    own.kind = OwnKind::Backup;
    own.of = rest.substr(0, rest.size() - strlen(kBackupSuffix));
    own.number = n;
    return own;
}

std::string WorkMarkText(const std::string &name, bool replacing, uint64_t device,
                         uint64_t inode) {
    if (!replacing)
        return name;
    return name + '\n' + std::to_string(device) + ':' + std::to_string(inode);
}

bool ParseWorkMark(const char *text, WorkMark *mark) {
    const char *end = strchr(text, '\n');
    mark->name.assign(text, end ? static_cast<size_t>(end - text) : strlen(text));
    mark->replacing = end != nullptr;
    if (mark->name.empty())
        return false;
    if (!end)
        return true;
    char *colon = nullptr, *last = nullptr;
    errno = 0;
    mark->device = strtoull(end + 1, &colon, 10);
    if (colon == end + 1 || *colon != ':')
        return false;
    mark->inode = strtoull(colon + 1, &last, 10);
    return errno == 0 && last != colon + 1 && *last == '\0';
}
