// The environment on POSIX: implements environment.h with getenv.
#include "platform/system/environment.h"

#include <sched.h>
#include <stdlib.h>

#include <thread>

// The text belongs to the environment: a later setenv or putenv may invalidate it.
const char *EnvironmentValue(const char *name) {
    return name ? getenv(name) : nullptr;
}

std::string MessagesLocale() {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(name);
        // An empty variable counts as unset, so the next name is tried.
        if (value && *value)
            return value;
    }
    return "C";
}

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only processors this process may run on, which can be fewer than
    // the machine has.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}
