// Windows reasons: implements errors.h with GetLastError.
#include <windows.h>

#include "platform/system/errors.h"

std::string LastSystemError() {
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS)
        return "";
    char *text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string reason = length && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    // One line: the message ends with a line end (and often a full stop).
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// FormatMessage follows the user's language already.
void ReasonsFollowMessagesLocale() {}

void ClearSystemError() { SetLastError(ERROR_SUCCESS); }

long SystemErrorCode() { return static_cast<long>(GetLastError()); }
void SetSystemErrorCode(long code) { SetLastError(static_cast<DWORD>(code)); }
