// POSIX reasons: implements errors.h with errno.
#include "platform/system/errors.h"

#include <errno.h>
#include <string.h>

std::string LastSystemError() {
    int code = errno;
    if (code == 0)
        return "";
    char buffer[256];
    // The GNU strerror_r, which may give a text of its own instead.
    return strerror_r(code, buffer, sizeof buffer);
}

void ClearSystemError() { errno = 0; }

long SystemErrorCode() { return errno; }
void SetSystemErrorCode(long code) { errno = static_cast<int>(code); }
