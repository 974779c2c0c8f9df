// Windows reasons: implements errors.h with GetLastError.
#include <windows.h>

#include "platform/system/environment.h"
#include "platform/system/errors.h"

namespace {

const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The language of the reasons: English, as POSIX gives them, until the
// messages' locale asks for Japanese. Set once at start-up, before any
// thread.
LANGID g_reasonLanguage = kEnglish;

} // namespace

std::string LastSystemError() {
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS)
        return "";
    char *text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageA(flags, nullptr, code, g_reasonLanguage,
                                  reinterpret_cast<char *>(&text), 0, nullptr);
    // A Windows without that language's messages gives its own.
    if (!length)
        length = FormatMessageA(flags, nullptr, code, 0, reinterpret_cast<char *>(&text), 0,
                                nullptr);
    std::string reason = length && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    // One line: the message ends with a line end (and often a full stop).
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' '))
        reason.pop_back();
    return reason;
}

void ReasonsFollowMessagesLocale() {
    g_reasonLanguage = MessagesLocale().compare(0, 2, "ja") == 0
                           ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
                           : kEnglish;
}

void ClearSystemError() { SetLastError(ERROR_SUCCESS); }

long SystemErrorCode() { return static_cast<long>(GetLastError()); }
void SetSystemErrorCode(long code) { SetLastError(static_cast<DWORD>(code)); }
