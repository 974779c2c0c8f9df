// Settings lookups on POSIX: implements profile.h with our own reader
// (profile_reader.cpp) over the whole file, read anew at each lookup.
// Text from a file that is not UTF-8 is taken as Shift-JIS (the Windows
// program's code page) when it is shown.
#include "platform/system/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/profile_reader.h"

namespace {

// The whole file in a heap block (the caller frees it), or null.
char *ReadWholeFile(const char *path, size_t *length) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. Reads
    // of a regular file ignore it.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    size_t capacity = info.st_size > 0 ? size_t(info.st_size) : 1;
    size_t used = 0;
    char *data = static_cast<char *>(malloc(capacity));
    while (data) {
        if (used == capacity) {
            char *grown = static_cast<char *>(realloc(data, capacity * 2));
            if (!grown) {
                free(data);
                data = nullptr;
                break;
            }
            data = grown;
            capacity *= 2;
        }
        ssize_t got = read(fd, data + used, capacity - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            free(data);
            data = nullptr;
        } else if (got == 0) {
            break;
        } else {
            used += size_t(got);
        }
    }
    close(fd);
    *length = used;
    return data;
}

} // namespace

int ReadProfileString(const char *section, const char *key, const char *fallback, char *dest,
                      int size, const char *path) {
    return ReadProfileBytes(section, key, fallback, dest, size, path);
}

int ReadProfileBytes(const char *section, const char *key, const char *fallback, char *dest,
                     int size, const char *path) {
    if (!dest || size <= 0)
        return 0;
    size_t length = 0;
    char *text = path ? ReadWholeFile(path, &length) : nullptr;
    int copied = LookUpProfileText(text, length, section, key, fallback, dest, size);
    free(text);
    return copied;
}

ProfileEncoding ProfileFileEncoding(const char *path) {
    size_t length = 0;
    char *text = path ? ReadWholeFile(path, &length) : nullptr;
    ProfileEncoding encoding =
        text && IsUtf8SettingsText(text, length) ? PROFILE_UTF8 : PROFILE_CODE_PAGE;
    free(text);
    return encoding;
}

std::string ProfileTextForDisplay(const std::string &text, ProfileEncoding encoding,
                                  bool *exact) {
    bool ignored;
    bool &allThere = exact ? *exact : ignored;
    allThere = true;
    if (encoding == PROFILE_UTF8)
        return text;
    iconv_t convert = iconv_open("UTF-8", "CP932");
    if (convert == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string shown;
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        size_t done = iconv(convert, &in, &inLeft, &out, &outLeft);
        shown.append(buffer, size_t(out - buffer));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte that is no Shift-JIS: shown as a question mark.
            shown += '?';
            allThere = false;
            ++in;
            --inLeft;
        }
    }
    iconv_close(convert);
    return shown;
}

bool ProfileShownAsRead(ProfileEncoding encoding) { return encoding == PROFILE_UTF8; }
