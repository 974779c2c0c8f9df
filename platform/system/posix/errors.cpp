// POSIX reasons: implements errors.h with errno.
#include "platform/system/errors.h"

#include <errno.h>
#include <locale.h>
#include <string.h>

std::string LastSystemError() {
    int code = errno;
    if (code == 0)
        return "";
    char buffer[256];
    // The GNU strerror_r, which may give a text of its own instead.
    return strerror_r(code, buffer, sizeof buffer);
}

void ReasonsFollowMessagesLocale() {
    // The text comes in the character set of LC_CTYPE: ours is UTF-8,
    // whatever the user's.
    setlocale(LC_MESSAGES, "");
    setlocale(LC_CTYPE, "C.UTF-8");
}

void ClearSystemError() { errno = 0; }

long SystemErrorCode() { return errno; }
void SetSystemErrorCode(long code) { errno = static_cast<int>(code); }
