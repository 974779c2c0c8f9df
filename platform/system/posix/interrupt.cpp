// POSIX stop requests: implements interrupt.h with SIGINT and SIGTERM.
#include "platform/system/interrupt.h"

#include <signal.h>

namespace {

std::atomic<int> *g_stop = nullptr;

void OnSignal(int signal) {
    if (g_stop)
        g_stop->store(128 + signal);
}

} // namespace

void CatchStopRequests(std::atomic<int> *stop) {
    g_stop = stop;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND; // the second one ends the process
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
