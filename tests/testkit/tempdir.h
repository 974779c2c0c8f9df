// A fresh folder for each test, removed with everything in it afterwards.
#pragma once
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // `name` joined to the folder with the platform's separator.
    std::string file(const std::string &name) const;
    // Writes `bytes` to `name` (created or replaced); returns the full path.
    std::string write(const std::string &name, const std::string &bytes) const;
    std::string mkdir(const std::string &name) const;
    // The names in the folder itself, sorted, so that a file left behind
    // shows.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

// Whole-file helpers on full paths, byte for byte.
std::string ReadBytes(const std::string &path);
bool FileExists(const std::string &path);
void WriteBytes(const std::string &path, const std::string &bytes);
// Clears or restores every write permission (POSIX) or the read-only
// attribute (Windows).
void SetReadOnly(const std::string &path, bool readOnly);
