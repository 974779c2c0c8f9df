// The process environment, read only here: other layers get its values
// from these calls, not from getenv.
#pragma once

// The value of the environment variable `name`, or null when it is unset.
// The Windows programs keep their settings beside them and read nothing
// from the environment: there it is always null.
const char *EnvironmentValue(const char *name);

// How many processors this process may run on (its affinity, as taskset or
// a container's CPU set leaves it), at least 1.
unsigned UsableProcessors();
