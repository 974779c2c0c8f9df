// The console on POSIX: implements console.h. Streams are bytes already.
#include "platform/system/console.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/types.h"

const char kLineEnd[] = "\n";

void UseBinaryStream(FILE *) {}

bool StreamIsTerminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

long long MonotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int MakeFullPath(const char *path, char *full) {
    std::string joined = path;
    if (path[0] != '/') {
        char folder[PATH_BUFFER];
        if (!getcwd(folder, sizeof folder))
            return 0;
        joined = std::string(folder) + "/" + path;
    }
    if (joined.size() >= PATH_BUFFER)
        return 0;
    memcpy(full, joined.c_str(), joined.size() + 1);
    return 1;
}

bool SettingsBeyondProgramFolder() { return true; }
