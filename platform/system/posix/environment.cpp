// The environment on POSIX: implements environment.h with getenv.
#include "platform/system/environment.h"

#include <stdlib.h>

const char *EnvironmentValue(const char *name) {
    return name ? getenv(name) : nullptr;
}
