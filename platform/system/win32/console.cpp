// The console on Windows: implements console.h with the C run-time.
#include "platform/system/console.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/types.h"

const char kLineEnd[] = "\r\n";

void UseBinaryStream(FILE *stream) {
    _setmode(_fileno(stream), _O_BINARY);
    // The C library writes a stream it takes for a device (the console,
    // NUL) a byte at a time, each a call into the system: the log goes out
    // a piece at a time instead, as each piece is flushed.
    if (stream == stdout)
        setvbuf(stream, nullptr, _IOFBF, 1 << 16);
}

bool StreamIsTerminal(FILE *stream) { return _isatty(_fileno(stream)) != 0; }

long long MonotonicMilliseconds() { return static_cast<long long>(GetTickCount64()); }

int MakeFullPath(const char *path, char *full) {
    return _fullpath(full, path, PATH_BUFFER) != nullptr;
}

bool SettingsBeyondProgramFolder() { return false; }
