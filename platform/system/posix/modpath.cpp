// The executable's path on POSIX: the link the kernel keeps for the process.
#include "platform/system/modpath.h"

#include <unistd.h>

int GetExecutablePath(char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    // readlink writes no NUL; a result that fills the buffer may have been cut.
    ssize_t length = readlink("/proc/self/exe", buffer, size_t(size));
    if (length <= 0 || length >= size) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return int(length);
}
