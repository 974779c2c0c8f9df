// What a command-line program needs of its system: standard streams that
// pass bytes untouched, the line end of the system's own texts, whether a
// stream is a terminal, a clock for progress, a path made whole, and where
// the settings file is looked for. posix/console.cpp and win32/console.cpp
// implement it.
#pragma once
#include <stdio.h>

// "\r\n" on Windows, "\n" elsewhere.
extern const char kLineEnd[];

// Reads and writes of `stream` go through as bytes: no line end is
// translated (a no-op where none ever is).
void UseBinaryStream(FILE *stream);

bool StreamIsTerminal(FILE *stream);

// Milliseconds from an arbitrary start, never going back.
long long MonotonicMilliseconds();

// `path` (not empty) made absolute into `full`, a path buffer; 0 when it
// does not fit or the current folder cannot be had. The Windows profile
// reader looks for a bare file name in the Windows folder, not in the
// current one, so a settings file is always named in full.
int MakeFullPath(const char *path, char *full);

// Whether the settings file is looked for beyond the program's own folder
// (the XDG folders); the Windows programs keep theirs beside them.
bool SettingsBeyondProgramFolder();
