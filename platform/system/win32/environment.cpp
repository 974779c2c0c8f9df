// The environment on Windows: implements environment.h. The programs look
// for their settings only beside themselves, as they always have, so no
// variable (XDG_CONFIG_HOME, HOME, ...) may steer them elsewhere.
#include "platform/system/environment.h"

const char *EnvironmentValue(const char *) {
    return nullptr;
}
