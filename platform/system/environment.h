// The process environment, read only here: other layers get its values
// from these calls, not from getenv.
#pragma once
#include <string>

// The value of the environment variable `name`, or null when it is unset.
// The Windows programs keep their settings beside them and read nothing
// from the environment: there it is always null.
const char *EnvironmentValue(const char *name);

// The locale the user reads messages in, as gettext picks it: the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty ("ja_JP.UTF-8",
// "C"); on Windows, where they are seldom set, else the user's interface
// language ("ja_JP" for Japanese, "C" otherwise). These three steer only
// the language of messages, never where the settings are looked for.
std::string MessagesLocale();

// How many processors this process may run on (its affinity, as taskset or
// a container's CPU set leaves it), at least 1.
unsigned UsableProcessors();
