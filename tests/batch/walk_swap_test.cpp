// A file that -r found, swapped after the listing for a FIFO, a device or a
// symbolic link: neither the walk's binary test nor the run's read waits
// for a writer or opens what the link leads to, and the file fails with
// its box. The swap is made at the first file call after the listing, as
// another program might make it then. (POSIX: FIFOs, device nodes and
// inotify.)
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/paths.h"
#include "processing/run.h"
#include "processing/texts.h"
#include "tests/testkit/faults.h"
#include "tests/testkit/run_lines.h"
#include "tests/testkit/tempdir.h"

namespace {

// Tells whether a file was opened while it was watched (a link's target).
class OpenWatch {
public:
    explicit OpenWatch(const std::string &path)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0)
            inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool opened() const {
        char events[4096];
        return read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_;
};

struct Swap {
    const char *name;
    // Puts something else under `path`; false when this system cannot.
    std::function<bool(const std::string &path, const std::string &secret)> make;
};

const std::vector<Swap> &Swaps() {
    static const std::vector<Swap> swaps = {
        {"a FIFO", [](const std::string &path,
                      const std::string &) { return mkfifo(path.c_str(), 0644) == 0; }},
        {"a link to another file",
         [](const std::string &path, const std::string &secret) {
             return symlink(secret.c_str(), path.c_str()) == 0;
         }},
        // Where devices may be made (root, a file system that allows them).
        {"a device", [](const std::string &path, const std::string &) {
             return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
         }},
    };
    return swaps;
}

// Makes `page` be `swap` instead of a file, at the first call of the file
// operations that `shouldSwap` picks.
class SwapAtCall {
public:
    SwapAtCall(const Swap &swap, const std::string &page, const std::string &secret,
               std::function<bool(FileCall)> shouldSwap) {
        faults_.before = [=, &swap, this](FileCall call, const std::string &) {
            if (done_ || !shouldSwap(call))
                return;
            done_ = true;
            std::filesystem::remove(page);
            made_ = swap.make(page, secret);
        };
    }
    bool made() const { return made_; }

private:
    FileFaults faults_;
    bool done_ = false, made_ = false;
};

class WalkSwaps : public ::testing::Test {
protected:
    void SetUp() override {
        site = dir.mkdir("site");
        page = dir.write("site/page.txt", "a[b]c");
        secret = dir.write("secret.txt", "x[secret]y");
    }
    TempDir dir;
    std::string site, page, secret;
};

// The walk's look at the file for a NUL byte: the listing looks at names
// only (its folder's listing, and whether a name exists, to tell the file
// system's case and whether the folder may be entered), so the first
// other call is the look's own.
TEST_F(WalkSwaps, TheBinaryTestNeitherWaitsNorFollows) {
    for (const Swap &swap : Swaps()) {
        SCOPED_TRACE(swap.name);
        std::filesystem::remove(page);
        WriteBytes(page, "a[b]c");
        OpenWatch watch(secret);
        std::vector<std::string> files;
        PassedOver passed;
        bool made;
        {
            SwapAtCall at(swap, page, secret,
                          [](FileCall call) {
                              return call != CALL_LIST_FOLDER && call != CALL_ATTRIBUTES;
                          });
            EXPECT_TRUE(ListFolder(site, PathChoice{true}, &files, &passed));
            made = at.made();
        }
        if (!made)
            continue; // no device here
        // Not held to be binary: the run says why the file cannot be read.
        EXPECT_EQ(files, std::vector<std::string>{page});
        EXPECT_EQ(passed.binary, 0u);
        EXPECT_FALSE(watch.opened());
    }
}

// The run over the found `page` (one rule, no backup), with `swap` made
// at the first call `at` picks; false when this system cannot make it.
bool RunSwapped(const Swap &swap, const std::string &page, const std::string &secret,
                size_t beneath, std::function<bool(FileCall)> at, LinesSink *sink) {
    RuleTable rules = OneRule("[", "]");
    SwapAtCall swapped(swap, page, secret, std::move(at));
    RunRequest request;
    request.paths = {page};
    request.beneath = {beneath};
    request.rules = &rules;
    request.backup = false;
    RunReplacement(request, *sink);
    return swapped.made();
}

// The run's read of a found file: the swap comes after its look at the
// name, just before it opens the file.
TEST_F(WalkSwaps, TheRunsReadNeitherWaitsNorFollows) {
    for (const Swap &swap : Swaps()) {
        SCOPED_TRACE(swap.name);
        std::filesystem::remove(page);
        WriteBytes(page, "a[b]c");
        OpenWatch watch(secret);
        LinesSink sink;
        if (!RunSwapped(swap, page, secret, site.size(),
                        [](FileCall call) { return call == CALL_OPEN_READ; }, &sink))
            continue;
        EXPECT_EQ(sink.lines, std::vector<std::string>{"error " + page + ": " + kOpenFailed});
        EXPECT_FALSE(watch.opened());
        EXPECT_EQ(ReadBytes(secret), "x[secret]y");
    }
}

// A file of two names is written in place: the swap comes just before the
// run opens it for writing, after its journal was made.
TEST_F(WalkSwaps, TheRunsWriteInPlaceNeitherWaitsNorFollows) {
    std::string twin = dir.file("site/twin.txt");
    for (const Swap &swap : Swaps()) {
        SCOPED_TRACE(swap.name);
        std::filesystem::remove(page);
        std::filesystem::remove(twin);
        WriteBytes(page, "a[b]c");
        ASSERT_EQ(link(page.c_str(), twin.c_str()), 0);
        OpenWatch watch(secret);
        LinesSink sink;
        if (!RunSwapped(swap, page, secret, site.size(),
                        [](FileCall call) { return call == CALL_OPEN_WRITE; }, &sink))
            continue;
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"error " + page + ": " + kWriteFailed,
                                                        "0 " + page}));
        EXPECT_FALSE(watch.opened());
        EXPECT_EQ(ReadBytes(secret), "x[secret]y");
        EXPECT_EQ(ReadBytes(twin), "a[b]c");
        EXPECT_FALSE(FileExists(page + ".sivrane-undo"));
    }
}

} // namespace
