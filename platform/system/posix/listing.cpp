// POSIX folder listings: the listFolder of files.h, with readdir.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/files.h"

namespace {

unsigned KindOfMode(mode_t mode) {
    return S_ISREG(mode) ? LISTED_FILE : S_ISDIR(mode) ? LISTED_FOLDER : LISTED_OTHER;
}

} // namespace

int NativeListFolder(const char *path, ListedEach each, void *context) {
    // A held folder too is opened by its path, through /proc, which (unlike
    // "." under its descriptor) needs no search permission, as a listing
    // needs none.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *folder = fdopendir(fd);
    if (!folder) {
        int reason = errno;
        close(fd);
        errno = reason;
        return 0;
    }
    int reason = 0;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(folder);
        if (!entry) {
            reason = errno;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned kind = LISTED_OTHER;
        switch (entry->d_type) {
        case DT_REG:
            kind = LISTED_FILE;
            break;
        case DT_DIR:
            kind = LISTED_FOLDER;
            break;
        case DT_UNKNOWN: {
            // A file system that does not say in its listing: the name
            // itself is looked at, which a folder without search
            // permission does not allow.
            struct stat st;
            kind = fstatat(dirfd(folder), name, &st, AT_SYMLINK_NOFOLLOW) == 0
                       ? KindOfMode(st.st_mode)
                       : LISTED_UNKNOWN;
            break;
        }
        default:
            break;
        }
        each(name, kind, context);
    }
    closedir(folder);
    errno = reason;
    return reason == 0;
}
