// POSIX stop requests: implements interrupt.h with SIGINT, SIGTERM, SIGHUP
// and SIGPIPE.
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
    sigaction(SIGHUP, &action, nullptr);
    // A reader that went away (`| head -1`) stops the run as SIGTERM does;
    // every later write to it fails with EPIPE instead of ending the
    // process in the middle of a file.
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}
