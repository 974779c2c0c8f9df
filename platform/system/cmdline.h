// The program's command line, split into arguments; argument 0 is the
// program's own path.
#pragma once

int ArgumentCount();
const char *Argument(int index);

// Entry points that receive argc/argv hand them over here (POSIX); the
// Windows backend reads the run-time library's own split.
void SetArguments(int count, char **arguments);
