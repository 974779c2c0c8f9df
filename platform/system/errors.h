// The reason the system gave for a call that failed, as text for a
// message: strerror on POSIX, the message of GetLastError on Windows.
#pragma once
#include <string>

// The reason of the call that failed last on this thread, in the system's
// code page; "" when none is known (it was forgotten since, or the
// failure was no call's).
std::string LastSystemError();
// Forgets it, so that a later failure that sets none is not given an
// older one's reason.
void ClearSystemError();
