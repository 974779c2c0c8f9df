// Windows stop requests: implements interrupt.h with a console handler.
#include <windows.h>

#include "platform/system/interrupt.h"

namespace {

std::atomic<int> *g_stop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (!g_stop || g_stop->load() != 0)
        return FALSE; // the second one: the default, which ends the process
    bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    g_stop->store(interrupt ? 130 : 143);
    // A console closing ends the process when this returns: give the run
    // the moment it needs to finish the file under way.
    if (!interrupt)
        Sleep(4000);
    return TRUE;
}

} // namespace

void CatchStopRequests(std::atomic<int> *stop) {
    g_stop = stop;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
