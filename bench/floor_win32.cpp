// The durable floor of the Windows build: the least a crash-safe cut of
// many files does with Win32 calls, as a yardstick for sivrane-batch.exe
// under the same Wine. Per file: read it, cut it, write the new content to
// a new file beside it, FlushFileBuffers, [hard link NAME.bac,] then
// MoveFileEx over the old name, written through. A file without a region
// is left alone. With --flush-folder, the folder is flushed after each
// rename too (FlushFileBuffers on the folder), which a rename needs to be
// on the disk after a power cut on NTFS, and which sivrane-batch does.
//
// bench_floor_win32 [--backup] [--flush-folder] [--cut START END] FILE...
//
// Prints the number of regions cut (one line), as bench_floor does.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "bench_floor_win32: %s: error %lu\n", what.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    std::exit(1);
}

int PutPiece(const char *piece, size_t length, void *context) {
    static_cast<std::string *>(context)->append(piece, length);
    return 1;
}

void WriteAll(HANDLE out, const std::string &data, const std::string &name) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!WriteFile(out, data.data() + done, static_cast<DWORD>(data.size() - done), &n,
                       nullptr) ||
            n == 0)
            Fail("write " + name);
        done += n;
    }
}

// True when the file held a region and was replaced.
void FlushFolder(const std::string &path) {
    size_t separator = path.find_last_of("\\/");
    std::string folder = separator == std::string::npos ? "." : path.substr(0, separator);
    HANDLE handle = CreateFileA(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle))
        Fail("flush " + folder);
    CloseHandle(handle);
}

bool CutFile(const std::string &path, const char *start, const char *end, bool backup,
             bool flushFolder, size_t *regions) {
    HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        Fail(path);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(in, &size))
        Fail(path);
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() &&
        (!ReadFile(in, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
         got != text.size()))
        Fail("read " + path);
    CloseHandle(in);
    if (!HasRegion(text.data(), text.size(), start, end))
        return false;
    std::string cut;
    cut.reserve(text.size());
    size_t count = 0;
    CutRegionsInto(text.data(), text.size(), start, end, "", PutPiece, &cut, &count);
    *regions += count;
    std::string temp = path + ".floor-new";
    HANDLE out = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        Fail(temp);
    WriteAll(out, cut, temp);
    if (!FlushFileBuffers(out))
        Fail("flush " + temp);
    CloseHandle(out);
    if (backup && !CreateHardLinkA((path + ".bac").c_str(), path.c_str(), nullptr))
        Fail("link " + path + ".bac");
    if (!MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail("move " + temp);
    if (flushFolder)
        FlushFolder(path);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool backup = false, flushFolder = false;
    const char *start = "BEGIN-CUT";
    const char *end = "END-CUT";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--backup")
            backup = true;
        else if (arg == "--flush-folder")
            flushFolder = true;
        else if (arg == "--cut" && i + 2 < argc) {
            start = argv[++i];
            end = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "usage: bench_floor_win32 [--backup] [--flush-folder] "
                                 "[--cut START END] FILE...\n");
            return 2;
        } else
            files.push_back(arg);
    }
    if (!*start || !*end) {
        std::fprintf(stderr, "bench_floor_win32: the markers must not be empty\n");
        return 2;
    }
    size_t regions = 0;
    for (const std::string &path : files)
        CutFile(path, start, end, backup, flushFolder, &regions);
    std::printf("%zu\n", regions);
    return 0;
}
