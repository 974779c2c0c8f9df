// The reason the system gave for a call that failed, as text for a
// message: strerror on POSIX, the message of GetLastError on Windows.
#pragma once
#include <string>

// The reason of the call that failed last on this thread, in the system's
// code page; "" when none is known (it was forgotten since, or the
// failure was no call's).
std::string LastSystemError();
// Reasons are in English until this is called; from then on, in the
// language of the user's messages (the locale of MessagesLocale). Called
// once, before any thread starts.
void ReasonsFollowMessagesLocale();
// Forgets it, so that a later failure that sets none is not given an
// older one's reason.
void ClearSystemError();

// The reason the system gave last, as a number, and putting it back: for
// a step that makes calls of its own (a path made whole, say) whose
// failures are no reason of the caller's.
long SystemErrorCode();
void SetSystemErrorCode(long code);

class KeepSystemError {
public:
    KeepSystemError() : code_(SystemErrorCode()) {}
    ~KeepSystemError() { SetSystemErrorCode(code_); }
    KeepSystemError(const KeepSystemError &) = delete;
    KeepSystemError &operator=(const KeepSystemError &) = delete;

private:
    long code_;
};
