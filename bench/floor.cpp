// The durable floor: the least a crash-safe cut of many files must do, as a
// yardstick for sivrane-batch. Every changed file gets its new content in a
// new file beside it, which is renamed over the old one; a file without a
// region is left alone. Two ways:
//
//   plain:    per file: write, fsync the new file, [link NAME.bac, fsync
//             the folder,] rename, fsync the folder.
//   batched:  write every new file (no flush), one syncfs, [every link, one
//             syncfs,] every rename, one syncfs. With --threads N, the new
//             files are written by N threads at once (0: one a processor
//             this process may use), the rest as before.
//
// bench_floor [--batched [--threads N]] [--backup] [--cut START END] [-r] PATH...
//
// Prints the number of regions cut (one line), as pycut.py does.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace {

[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void Collect(const std::string &path, bool recursive, std::vector<std::string> *files) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        Fail(path);
    if (S_ISREG(st.st_mode)) {
        files->push_back(path);
        return;
    }
    if (!S_ISDIR(st.st_mode) || !recursive)
        return;
    DIR *dir = opendir(path.c_str());
    if (!dir)
        Fail(path);
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        Collect(path + "/" + entry->d_name, recursive, files);
    }
    closedir(dir);
}

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0)
        Fail("fsync " + folder);
    close(fd);
}

// The new content goes out through a buffer of its own, so that a large
// file is not held twice in memory.
struct Writer {
    int fd;
    const std::string *name;
    std::vector<char> buffer = std::vector<char>(1 << 20);
    size_t used = 0;

    void Put(const char *data, size_t length) {
        while (length > 0) {
            if (used == buffer.size())
                Flush();
            size_t n = std::min(length, buffer.size() - used);
            std::memcpy(buffer.data() + used, data, n);
            used += n;
            data += n;
            length -= n;
        }
    }
    void Flush() {
        size_t done = 0;
        while (done < used) {
            ssize_t n = write(fd, buffer.data() + done, used - done);
            if (n < 0)
                Fail("write " + *name);
            done += static_cast<size_t>(n);
        }
        used = 0;
    }
};

int PutPiece(const char *piece, size_t length, void *context) {
    static_cast<Writer *>(context)->Put(piece, length);
    return 1;
}

std::string TempName(const std::string &path) { return path + ".floor-new"; }
std::string BackupName(const std::string &path) { return path + ".bac"; }

// Reads `path` whole (mapped); when it holds a region, writes its new
// content to the new file beside it, fsynced when `flush`, and returns true.
bool CutFile(const std::string &path, const char *start, const char *end, bool flush,
             size_t *regions) {
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        Fail(path);
    size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) {
        close(fd);
        return false;
    }
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        Fail("mmap " + path);
    close(fd);
    const char *text = static_cast<const char *>(map);
    bool changed = HasRegion(text, size, start, end);
    if (changed) {
        std::string temp = TempName(path);
        int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
        if (out < 0)
            Fail(temp);
        Writer writer{out, &temp};
        size_t cut = 0;
        CutRegionsInto(text, size, start, end, "", PutPiece, &writer, &cut);
        writer.Flush();
        *regions += cut;
        if (flush && fsync(out) != 0)
            Fail("fsync " + temp);
        close(out);
    }
    munmap(map, size);
    return changed;
}

void Link(const std::string &path) {
    std::string backup = BackupName(path);
    if (link(path.c_str(), backup.c_str()) != 0)
        Fail("link " + backup);
}

void Swap(const std::string &path) {
    if (rename(TempName(path).c_str(), path.c_str()) != 0)
        Fail("rename " + path);
}

// One syncfs for each file system the files are on.
void SyncFileSystems(const std::vector<std::string> &paths) {
    std::set<dev_t> done;
    for (const std::string &path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            Fail(path);
        if (!done.insert(st.st_dev).second)
            continue;
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || syncfs(fd) != 0)
            Fail("syncfs " + path);
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv) {
    bool batched = false, backup = false, recursive = false;
    int threads = 1;
    const char *start = "BEGIN-CUT";
    const char *end = "END-CUT";
    std::vector<std::string> files;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--batched")
            batched = true;
        else if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (arg == "--backup")
            backup = true;
        else if (arg == "-r")
            recursive = true;
        else if (arg == "--cut" && i + 2 < argc) {
            start = argv[++i];
            end = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "usage: bench_floor [--batched [--threads N]] [--backup] "
                                 "[--cut START END] [-r] PATH...\n");
            return 2;
        } else
            paths.push_back(arg);
    }
    if (!*start || !*end) {
        std::fprintf(stderr, "bench_floor: the markers must not be empty\n");
        return 2;
    }
    for (const std::string &path : paths)
        Collect(path, recursive, &files);

    if (threads <= 0) {
        cpu_set_t set;
        threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    size_t regions = 0;
    std::vector<std::string> changed;
    if (batched && threads > 1) {
        // Each thread takes the next file; what it changed is gathered after.
        std::atomic<size_t> next{0};
        std::vector<std::vector<std::string>> changedBy(static_cast<size_t>(threads));
        std::vector<size_t> regionsBy(static_cast<size_t>(threads), 0);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (size_t i; (i = next++) < files.size();)
                    if (CutFile(files[i], start, end, false, &regionsBy[static_cast<size_t>(t)]))
                        changedBy[static_cast<size_t>(t)].push_back(files[i]);
            });
        for (std::thread &worker : workers)
            worker.join();
        for (int t = 0; t < threads; ++t) {
            regions += regionsBy[static_cast<size_t>(t)];
            for (std::string &path : changedBy[static_cast<size_t>(t)])
                changed.push_back(std::move(path));
        }
        std::sort(changed.begin(), changed.end());
        files.clear();
    }
    for (const std::string &path : files) {
        if (!CutFile(path, start, end, !batched, &regions))
            continue;
        if (batched) {
            changed.push_back(path);
            continue;
        }
        std::string folder = FolderOf(path);
        if (backup) {
            Link(path);
            SyncFolder(folder);
        }
        Swap(path);
        SyncFolder(folder);
    }
    if (batched && !changed.empty()) {
        SyncFileSystems(changed);
        if (backup) {
            for (const std::string &path : changed)
                Link(path);
            SyncFileSystems(changed);
        }
        for (const std::string &path : changed)
            Swap(path);
        SyncFileSystems(changed);
    }
    std::printf("%zu\n", regions);
    return 0;
}
