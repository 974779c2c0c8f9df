#include "tests/testkit/tempdir.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/types.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

static unsigned long ProcessNumber() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

TempDir::TempDir() {
    // Test programs run side by side, each with the same rand() sequence, so
    // the name carries the process number; a name that is taken (left over,
    // or raced for) is simply passed over. MinGW's library reports a taken
    // name as an error where glibc's returns false.
    static unsigned serial = 0;
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        fs::path candidate =
            base / ("sivrane-test-" + std::to_string(ProcessNumber()) + "-" +
                    std::to_string(static_cast<unsigned>(rand())) + "-" + std::to_string(++serial));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
        bool taken = !error || error == std::errc::file_exists || fs::exists(candidate);
        if (!taken || attempt > 1000)
            throw std::runtime_error("cannot create a temporary folder: " + error.message());
    }
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(path_))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

TempDir::~TempDir() {
    std::error_code error;
    // Read-only files must become writable again before they can go.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        SetReadOnly(it->path().string(), false);
    fs::remove_all(path_, error);
}

std::string TempDir::file(const std::string &name) const { return path_ + PATH_SEPARATOR + name; }

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
    std::string full = file(name);
    WriteBytes(full, bytes);
    return full;
}

std::string TempDir::mkdir(const std::string &name) const {
    std::string full = file(name);
#ifdef _WIN32
    int rc = _mkdir(full.c_str());
#else
    int rc = ::mkdir(full.c_str(), 0777);
#endif
    if (rc != 0)
        throw std::runtime_error("cannot make the folder " + full);
    return full;
}

std::string ReadBytes(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// stat and mkdir take the path in the system's code page, as the program's
// own calls do; std::filesystem would read a Shift-JIS name as something
// else in the Windows build.
bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

void SetReadOnly(const std::string &path, bool readOnly) {
#ifdef _WIN32
    // The run-time library maps this to the read-only attribute.
    _chmod(path.c_str(), readOnly ? _S_IREAD : (_S_IREAD | _S_IWRITE));
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    chmod(path.c_str(), mode);
#endif
}
