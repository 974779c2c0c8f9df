// The program's command line, split into arguments; argument 0 is the
// program's own path.
#pragma once

int ArgumentCount();
const char *Argument(int index);
// Whether argument `index` is just what was typed. On Windows the command
// line is read as typed (UTF-16), and a character that the system's code
// page lacks comes out as '?', which no name may hold: never as a
// look-alike (é as e), which could be another file's name.
bool ArgumentIsExact(int index);

// Entry points that receive argc/argv hand them over here (POSIX); the
// Windows backend reads the command line itself.
void SetArguments(int count, char **arguments);
// The arguments main received, for a program that reads them through the
// functions above: kept on POSIX; Windows reads its own command line.
void TakeMainArguments(int count, char **arguments);
