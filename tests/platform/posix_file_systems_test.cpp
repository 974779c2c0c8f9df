// The POSIX backend on file systems of their own, loop-mounted from images
// made for the test (ext4, xfs with reflinks, btrfs) and an overlay: space
// reserved before a write in place, and an open for writing that would part
// a file from its other names. Needs root and the mkfs tools; a file system
// that cannot be made or mounted here skips with the reason.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/system/files.h"
#include "processing/swap.h"
#include "tests/testkit/tempdir.h"

namespace {

const FileOps &ops = g_nativeFileOps;

bool Run(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// An image of `type` made in a folder of its own and mounted there, or the
// reason why not.
class Mounted {
public:
    Mounted(const std::string &type, int mebibytes) {
        if (geteuid() != 0) {
            why_ = "needs root to mount";
            return;
        }
        std::string image = dir_.file("image");
        mount_ = dir_.mkdir("mnt");
        if (!Run("truncate -s " + std::to_string(mebibytes) + "M " + image) ||
            !Run("mkfs." + type + (type == "ext4" ? " -q -F " : " -q -f ") + image)) {
            why_ = "mkfs." + type + " is not there or failed";
            return;
        }
        if (!Run("mount -o loop " + image + " " + mount_)) {
            why_ = "a loop-mounted " + type + " cannot be had here";
            return;
        }
        mounted_ = true;
    }
    ~Mounted() {
        if (mounted_)
            umount2(mount_.c_str(), MNT_DETACH);
    }
    const std::string &why() const { return why_; }
    std::string file(const std::string &name) const { return mount_ + "/" + name; }

private:
    TempDir dir_;
    std::string mount_;
    std::string why_;
    bool mounted_ = false;
};

// Takes every free block of the file system that holds `folder`, in a
// file `filler` there.
void FillUp(const std::string &folder) {
    int fd = open((folder + "/filler").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    off_t size = 0;
    for (off_t step = off_t(64) << 20; step >= 4096;)
        if (fallocate(fd, 0, size, step) == 0)
            size += step;
        else
            step /= 2;
    char block[4096] = {};
    while (pwrite(fd, block, sizeof block, size) == static_cast<ssize_t>(sizeof block))
        size += static_cast<off_t>(sizeof block);
    syncfs(fd);
    close(fd);
}

// Gives the filler's blocks back, and waits until the file system counts
// them free.
void FreeUp(const std::string &folder) {
    unlink((folder + "/filler").c_str());
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    syncfs(fd);
    close(fd);
}

// Writes `length` bytes of `fill` over the file from its start; true when
// every one went.
bool WriteOver(FileHandle file, uint64_t length, char fill) {
    std::string chunk(1 << 20, fill);
    for (uint64_t at = 0; at < length; at += chunk.size()) {
        uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), length - at));
        uint32_t written = 0;
        if (!ops.writeAt(file, at, chunk.data(), part, &written) || written != part)
            return false;
    }
    return ops.flush(file);
}

// A file written in place gets its space before its first byte changes:
// with the disk full, reserve says no and the file stays whole; with room,
// it says yes, and where the file system can hold space aside, filling the
// disk afterwards no longer stops the write. On xfs the file's blocks are
// shared with a reflinked copy (as a backup copy may be) and must become its
// own; btrfs writes every block anew, so there the free space is checked,
// and what it holds cannot be kept from others.
TEST(PosixFileSystems, AWriteInPlaceHasItsSpaceBeforeItsFirstByte) {
    struct Case {
        const char *type;
        int mebibytes;
        bool reflinked;
        uint64_t size, length; // the file's, and the new content's
        bool heldAside;
    } cases[] = {
        {"ext4", 64, false, 4 << 20, 8 << 20, true},
        {"xfs", 300, true, 16 << 20, 16 << 20, true},
        {"btrfs", 256, true, 16 << 20, 16 << 20, false},
    };
    std::string skipped;
    int ran = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Mounted fs(c.type, c.mebibytes);
        if (!fs.why().empty()) {
            std::cout << "[  SKIPPED ] " << c.type << ": " << fs.why() << "\n";
            skipped += std::string(skipped.empty() ? "" : "; ") + c.type + ": " + fs.why();
            continue;
        }
        ++ran;
        std::string f = fs.file("f");
        WriteBytes(f, std::string(c.size, 'o'));
        if (c.reflinked) {
            int from = open(f.c_str(), O_RDONLY);
            int to = open(fs.file("f.bac").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(ioctl(to, FICLONE, from), 0) << strerror(errno);
            close(from);
            close(to);
        }
        FillUp(fs.file(""));
        FileHandle file = ops.openForWrite(f.c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ops.reserve(file, c.length), 0);
        uint64_t size = 0;
        EXPECT_TRUE(ops.size(file, &size));
        EXPECT_EQ(size, c.size);
        ops.close(file);
        EXPECT_EQ(ReadBytes(f), std::string(c.size, 'o'));

        FreeUp(fs.file(""));
        file = ops.openForWrite(f.c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ops.reserve(file, c.length), 1);
        EXPECT_TRUE(ops.size(file, &size));
        EXPECT_EQ(size, c.size); // nothing changed yet
        if (c.heldAside)
            FillUp(fs.file(""));
        EXPECT_TRUE(ops.setLength(file, c.length));
        EXPECT_TRUE(WriteOver(file, c.length, 'n'));
        ops.close(file);
        EXPECT_EQ(ReadBytes(f), std::string(c.length, 'n'));
        if (c.reflinked) {
            EXPECT_EQ(ReadBytes(fs.file("f.bac")), std::string(c.size, 'o'));
        }
    }
    if (ran == 0)
        GTEST_SKIP() << skipped;
}

// Opening a file of an overlay's lower layer for writing copies it up, away
// from its other names: that open fails rather than hand over a file that
// is no longer the one read. A hard-linked file of the upper layer opens,
// and a lower file of one name is replaced by a new file as anywhere else.
TEST(PosixFileSystems, AnOverlayOpenThatWouldPartTheNamesFails) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    std::string lower = dir.mkdir("lower"), upper = dir.mkdir("upper"), work = dir.mkdir("work"),
                merged = dir.mkdir("merged");
    WriteBytes(lower + "/f", "old");
    WriteBytes(lower + "/single", "old");
    ASSERT_EQ(link((lower + "/f").c_str(), (lower + "/g").c_str()), 0);
    if (mount("overlay", merged.c_str(), "overlay", 0,
              ("lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work).c_str()) != 0)
        GTEST_SKIP() << "no overlay mount here: " << strerror(errno);
    WriteBytes(merged + "/h", "upper");
    EXPECT_EQ(link((merged + "/h").c_str(), (merged + "/i").c_str()), 0);

    struct Case {
        const char *name;
        bool opens;
    } cases[] = {{"f", false}, {"h", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileHandle file = ops.openForWrite((merged + "/" + c.name).c_str());
        EXPECT_EQ(file != nullptr, c.opens);
        if (file)
            ops.close(file);
    }
    EXPECT_EQ(ReadBytes(merged + "/f"), "old");
    EXPECT_EQ(ReadBytes(merged + "/g"), "old");

    std::string single = merged + "/single";
    FileStamp stamp = {};
    FileHandle read = ops.openForRead(single.c_str());
    ASSERT_NE(read, nullptr);
    ops.stamp(read, &stamp);
    ops.close(read);
    char temp[4096];
    TempResult why = TempResult::Failed;
    FileHandle file = ops.createTemp(single.c_str(), temp, sizeof temp, &why);
    ASSERT_NE(file, nullptr) << static_cast<int>(why);
    uint32_t written = 0;
    EXPECT_TRUE(ops.writeAt(file, 0, "new", 3, &written) && ops.flush(file));
    ops.close(file);
    EXPECT_EQ(SwapNewFile(&ops, temp, single.c_str(), &stamp, nullptr), ReplaceResult::Done);
    EXPECT_EQ(ReadBytes(single), "new");
    umount2(merged.c_str(), MNT_DETACH);
}

} // namespace
