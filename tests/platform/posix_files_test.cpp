// The POSIX file backend against the file system's own rules: what a file
// written back keeps (owner, mode, ACL, attributes, links), what a backup
// is made like, and what FIFOs and planted links cannot do. Some cases need
// root (to give files to another user) and skip themselves without it.
#include <acl/libacl.h>
#include <sched.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/environment.h"
#include "platform/system/fspath.h"
#include "processing/journal.h"
#include "processing/backups.h"
#include "processing/run.h"
#include "processing/writeback.h"
#include "tests/testkit/tempdir.h"

// Done once at the next fsync of a folder, before it: another program's
// step that a test puts between two of the write-back's own.
std::function<void()> g_atFolderFlush;
// The folder fsync (from 1) that fails as a failing disk would; 0 for none.
int g_failFolderFlush = 0;

// This test's fsync stands in front of the C library's, so that the steps
// above land at the instant a test means.
extern "C" int fsync(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (g_atFolderFlush) {
            std::function<void()> step = std::move(g_atFolderFlush);
            g_atFolderFlush = nullptr;
            step();
        }
        if (g_failFolderFlush > 0 && --g_failFolderFlush == 0) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

const uid_t kOther = 65534; // nobody
const gid_t kOtherGroup = 65534;

bool IsRoot() { return geteuid() == 0; }

struct stat StatOf(const std::string &path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The file's access ACL as text, "" when it has none beyond its mode.
std::string AclOf(const std::string &path) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl)
        return "";
    char *text = acl_to_text(acl, nullptr);
    std::string result = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return result;
}

bool SetAcl(const std::string &path, const char *text) {
    acl_t acl = acl_from_text(text);
    bool ok = acl && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    if (acl)
        acl_free(acl);
    return ok;
}

std::string AttributeOf(const std::string &path, const char *name) {
    char value[256];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

FileStamp StampNow(const std::string &path) {
    FileStamp stamp = {};
    FileHandle file = g_nativeFileOps.openForRead(path.c_str());
    EXPECT_NE(file, nullptr) << path;
    if (file) {
        EXPECT_TRUE(g_nativeFileOps.stamp(file, &stamp));
        g_nativeFileOps.close(file);
    }
    return stamp;
}

// WriteBack of `content` over the file as it is now; the result.
WriteResult WriteNow(const std::string &path, const std::string &content, bool backup) {
    WriteServices services;
    services.files = &g_nativeFileOps;
    services.memory = &g_standardAllocator;
    RunError error = RunError::WriteFailed;
    return WriteBack(services, backup, path.c_str(), StampNow(path), content.data(), content.size(),
                     &error);
}

// Runs `work` in a child process as the user nobody and returns its exit
// status (0 for success), so that a test can act as an ordinary user.
int AsOtherUser(const std::function<int()> &work) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOther) != 0)
            _exit(100);
        _exit(work());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(PosixWriteBack, ANewFileTakesThePlaceWithEverythingTheOldOneHad) {
    TempDir dir;
    std::string f = dir.write("f", "old content");
    if (IsRoot()) {
        ASSERT_EQ(chown(f.c_str(), kOther, kOtherGroup), 0);
        ASSERT_EQ(chmod(f.c_str(), 02664), 0); // set-group-ID kept for its owner
    } else {
        ASSERT_EQ(chmod(f.c_str(), 0664), 0);
    }
    bool acl = SetAcl(f, "u::rw-,u:65534:r--,g::rw-,m::rw-,o::---");
    bool attribute = setxattr(f.c_str(), "user.sivrane", "kept", 4, 0) == 0;
    // Our own marks belong to the file they were set on, never to its next.
    if (attribute) {
        ASSERT_EQ(setxattr(f.c_str(), "user.sivrane.journal", "/x/f.sivrane-undo", 17, 0), 0);
    }
    struct stat before = StatOf(f);
    std::string aclBefore = AclOf(f);

    ASSERT_EQ(WriteNow(f, "new content", true), WriteResult::Done);
    struct stat after = StatOf(f);
    EXPECT_EQ(ReadBytes(f), "new content");
    EXPECT_NE(after.st_ino, before.st_ino); // a new file, swapped in
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (acl) {
        EXPECT_EQ(AclOf(f), aclBefore);
    }
    if (attribute) {
        EXPECT_EQ(AttributeOf(f, "user.sivrane"), "kept");
        EXPECT_EQ(AttributeOf(f, "user.sivrane.journal"), "(none)");
        EXPECT_EQ(AttributeOf(f, "user.sivrane.work"), "(none)");
    }
    // The old file itself is the backup, with all it had.
    struct stat backup = StatOf(f + ".bac");
    EXPECT_EQ(backup.st_ino, before.st_ino);
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_EQ(ReadBytes(f + ".bac"), "old content");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "f.bac"}));
}

TEST(PosixWriteBack, HardLinksAndSymbolicLinksKeepWhatTheyAre) {
    TempDir dir;
    std::string f = dir.write("f", "old");
    std::string hard = dir.file("hard");
    ASSERT_EQ(link(f.c_str(), hard.c_str()), 0);
    ino_t inode = StatOf(f).st_ino;
    ASSERT_EQ(WriteNow(f, "new, through both names", true), WriteResult::Done);
    EXPECT_EQ(StatOf(f).st_ino, inode);
    EXPECT_EQ(ReadBytes(hard), "new, through both names");
    EXPECT_EQ(ReadBytes(f + ".bac"), "old");

    std::string target = dir.write("target", "linked old");
    std::string symlinkPath = dir.file("symlink");
    ASSERT_EQ(symlink("target", symlinkPath.c_str()), 0);
    ASSERT_EQ(WriteNow(symlinkPath, "linked new", true), WriteResult::Done);
    EXPECT_TRUE(S_ISLNK(StatOf(symlinkPath).st_mode));
    EXPECT_EQ(ReadBytes(target), "linked new");
    EXPECT_EQ(ReadBytes(symlinkPath + ".bac"), "linked old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "f.bac", "hard", "symlink",
                                                    "symlink.bac", "target"}));
}

// Another program that saves by renaming a new file over the name, or
// that writes into the file, just before the swap: its content stays, the
// run says the file changed, and no backup or new file of ours is left.
TEST(PosixWriteBack, AnotherProgramsSaveJustBeforeTheSwapIsKept) {
    struct Case {
        const char *name;
        bool byRename;
    } cases[] = {{"saved by rename", true}, {"written in place", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string f = dir.write("f", "old");
        FileStamp read = StampNow(f);
        // The backup's folder entry is flushed after the backup is made and
        // before the swap.
        g_atFolderFlush = [&] {
            if (c.byRename) {
                std::string theirs = dir.write(".f.swp", "theirs");
                ASSERT_EQ(rename(theirs.c_str(), f.c_str()), 0);
            } else {
                int fd = open(f.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(write(fd, " and theirs", 11), 11);
                close(fd);
            }
        };
        WriteServices services;
        services.files = &g_nativeFileOps;
        services.memory = &g_standardAllocator;
        RunError error = RunError::WriteFailed;
        EXPECT_EQ(WriteBack(services, true, f.c_str(), read, "new", 3, &error), WriteResult::Changed);
        g_atFolderFlush = nullptr;
        EXPECT_EQ(ReadBytes(f), c.byRename ? "theirs" : "old and theirs");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"f"});
    }
}

// Another run over the same file that takes the backup's name away just
// before the swap (it took it for a stopped run's) does not cost the old
// content: the backup is named again.
TEST(PosixWriteBack, ABackupTakenAwayBeforeTheSwapIsNamedAgain) {
    TempDir dir;
    std::string f = dir.write("f", "old");
    g_atFolderFlush = [&] { ASSERT_EQ(unlink((f + ".bac").c_str()), 0); };
    EXPECT_EQ(WriteNow(f, "new", true), WriteResult::Done);
    g_atFolderFlush = nullptr;
    EXPECT_EQ(ReadBytes(f), "new");
    EXPECT_EQ(ReadBytes(f + ".bac"), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "f.bac"}));
}

// The folder cannot be flushed once the new file has the old one's place:
// the file is new, its backup there, and the run says it was written but
// something failed, rather than that it was left as it was.
TEST(PosixWriteBack, AFolderThatCannotBeFlushedAfterTheSwapIsNoUnchangedFile) {
    TempDir dir;
    std::string f = dir.write("f", "old");
    g_failFolderFlush = 2; // after the backup's, the swap's
    EXPECT_EQ(WriteNow(f, "new", true), WriteResult::CloseFailed);
    g_failFolderFlush = 0;
    EXPECT_EQ(ReadBytes(f), "new");
    EXPECT_EQ(ReadBytes(f + ".bac"), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "f.bac"}));
}

// A backup put back where the file has gone is a copy with the backup's
// own mode, not a file made with the defaults that others could read.
TEST(PosixRestore, AFileThatHasGoneComesBackAsPrivateAsItsBackup) {
    TempDir dir;
    std::string f = dir.write("f", "new");
    std::string backup = dir.write("f.bac", "old");
    ASSERT_EQ(chmod(backup.c_str(), 0600), 0);
    ASSERT_EQ(remove(f.c_str()), 0);
    WriteServices services;
    services.files = &g_nativeFileOps;
    services.memory = &g_standardAllocator;
    mode_t mask = umask(022);
    RunError error = RunError::WriteFailed;
    EXPECT_EQ(RestoreBackup(services, f.c_str(), backup.c_str(), false, &error), RestoreResult::Done);
    umask(mask);
    EXPECT_EQ(ReadBytes(f), "old");
    EXPECT_EQ(StatOf(f).st_mode & 07777, 0600u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f"});
}

// A link planted under a backup name, leading nowhere or to a file, is
// passed over like any taken name; nothing is written through it.
TEST(PosixWriteBack, ABackupNeverFollowsALink) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written in place" : "replaced");
        TempDir dir;
        TempDir elsewhere;
        std::string f = dir.write("f", "old");
        if (inPlace) {
            ASSERT_EQ(link(f.c_str(), dir.file("second").c_str()), 0);
        }
        std::string victim = elsewhere.file("victim");
        ASSERT_EQ(symlink(victim.c_str(), (f + ".bac").c_str()), 0);
        std::string existing = elsewhere.write("existing", "theirs");
        ASSERT_EQ(symlink(existing.c_str(), (f + ".bac2").c_str()), 0);
        ASSERT_EQ(WriteNow(f, "new", true), WriteResult::Done);
        EXPECT_EQ(ReadBytes(f + ".bac3"), "old");
        EXPECT_FALSE(std::filesystem::exists(victim));
        EXPECT_EQ(ReadBytes(existing), "theirs");
        EXPECT_TRUE(S_ISLNK(StatOf(f + ".bac").st_mode));
    }
}

// An ordinary user who may write a file of another's: a new file would be
// the user's own, so the file is written in place and keeps its owner; its
// backup is the user's own and private, without set-id bits.
TEST(PosixWriteBack, AFileOfAnotherOwnerIsWrittenInPlaceAndBackedUpPrivately) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::string f = dir.write("f", "old");
    ASSERT_EQ(chown(f.c_str(), 0, kOtherGroup), 0);
    ASSERT_EQ(chmod(f.c_str(), 06664), 0);
    ino_t inode = StatOf(f).st_ino;
    int status = AsOtherUser([&] { return WriteNow(f, "new", true) == WriteResult::Done ? 0 : 1; });
    EXPECT_EQ(status, 0);
    struct stat after = StatOf(f);
    EXPECT_EQ(ReadBytes(f), "new");
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(after.st_uid, 0u);
    struct stat backup = StatOf(f + ".bac");
    EXPECT_EQ(ReadBytes(f + ".bac"), "old");
    EXPECT_EQ(backup.st_uid, kOther);
    EXPECT_EQ(backup.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "f.bac"}));
}

// As root, a backup copy is the original's in every way a reader checks.
TEST(PosixBackup, ACopyKeepsOwnerModeAclAndAttributes) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    std::string f = dir.write("f", "content");
    ASSERT_EQ(chown(f.c_str(), kOther, kOtherGroup), 0);
    ASSERT_EQ(chmod(f.c_str(), 04640), 0);
    bool acl = SetAcl(f, "u::rw-,u:0:---,g::r--,m::r--,o::---");
    bool attribute = setxattr(f.c_str(), "user.sivrane", "kept", 4, 0) == 0;
    FileStamp stamp = StampNow(f);
    std::string backup = dir.file("f.bac");
    ASSERT_EQ(g_nativeFileOps.copyBackup(f.c_str(), backup.c_str(), &stamp), BackupResult::Done);
    struct stat a = StatOf(f), b = StatOf(backup);
    EXPECT_EQ(ReadBytes(backup), "content");
    EXPECT_EQ(b.st_uid, a.st_uid);
    EXPECT_EQ(b.st_gid, a.st_gid);
    EXPECT_EQ(b.st_mode, a.st_mode);
    EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
    if (acl) {
        EXPECT_EQ(AclOf(backup), AclOf(f));
    }
    if (attribute) {
        EXPECT_EQ(AttributeOf(backup, "user.sivrane"), "kept");
    }
    EXPECT_EQ(g_nativeFileOps.copyBackup(f.c_str(), backup.c_str(), &stamp), BackupResult::Taken);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"f", "f.bac"}));
}

// A FIFO or a device fails to open at once, with nobody writing to it; a
// missing file behind a link that leads nowhere is not created.
TEST(PosixFiles, OnlyRegularFilesOpenAndNothingIsCreatedThroughALink) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // In a child with an alarm, so that a regression fails instead of hanging.
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        bool refused = !g_nativeFileOps.openForRead(fifo.c_str()) &&
                       !g_nativeFileOps.openForWrite(fifo.c_str()) &&
                       !g_nativeFileOps.openForRead("/dev/null");
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    unsigned attributes = 0;
    ASSERT_TRUE(g_nativeFileOps.attributes(fifo.c_str(), &attributes));
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DEVICE, 0u);

    TempDir elsewhere;
    std::string target = elsewhere.file("target");
    std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(target.c_str(), dangling.c_str()), 0);
    EXPECT_EQ(g_nativeFileOps.openForRead(dangling.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(g_nativeFileOps.nameTaken(dangling.c_str()));

    std::string fresh = dir.file("fresh");
    FileHandle made = g_nativeFileOps.openForRead(fresh.c_str());
    ASSERT_NE(made, nullptr);
    g_nativeFileOps.close(made);
    EXPECT_EQ(ReadBytes(fresh), "");
}

// New content longer than 32 bits can count is written whole: every byte
// goes to the file system, none is lost to a length cut short.
TEST(PosixWriteBack, ContentBeyondFourGigabytesIsWrittenWhole) {
    if (sizeof(size_t) < 8)
        GTEST_SKIP() << "a 32-bit build holds no such content";
    const size_t length = (size_t(5) << 30) + 24;
    void *zeros = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    struct Count {
        uint64_t bytes = 0, next = 0;
        bool inOrder = true;
    };
    static Count count;
    count = Count();
    FileOps counting = g_nativeFileOps;
    counting.writeAt = [](FileHandle, uint64_t offset, const void *, uint32_t size,
                          uint32_t *written) {
        count.inOrder = count.inOrder && offset == count.next;
        count.next = offset + size;
        count.bytes += size;
        *written = size;
        return 1;
    };
    TempDir dir;
    std::string f = dir.write("f", "old");
    WriteServices services;
    services.files = &counting;
    services.memory = &g_standardAllocator;
    RunError error = RunError::WriteFailed;
    EXPECT_EQ(WriteBack(services, false, f.c_str(), StampNow(f), static_cast<const char *>(zeros),
                        length, &error),
              WriteResult::Done);
    munmap(zeros, length);
    EXPECT_EQ(count.bytes, length);
    EXPECT_TRUE(count.inOrder);
}

// A file named through its folder's hold has the whole name, and the
// journal name, that its plain path gives, however the folder was reached;
// a held folder removed since has none.
TEST(PosixFiles, AFileThroughAHeldFolderHasItsFoldersWholeName) {
    TempDir dir;
    std::string site = dir.mkdir("site");
    // 240 bytes: page.txt in it has a whole name that fits a path buffer,
    // its journal's long name does not.
    std::string siteWhole;
    ASSERT_TRUE(FullRealName(site + "/x", &siteWhole));
    size_t more = siteWhole.size() - 2 - site.size(); // what the whole name adds, a link's
    std::string deep = site;
    for (int i = 0; deep.size() + more < 200; ++i)
        deep = dir.mkdir(deep.substr(dir.path().size() + 1) + "/" + std::string(20, 'a' + i % 26));
    deep = dir.mkdir(deep.substr(dir.path().size() + 1) + "/" +
                     std::string(239 - deep.size() - more, 'z'));
    std::string deepWhole;
    ASSERT_TRUE(FullRealName(deep + "/page.txt", &deepWhole));
    ASSERT_EQ(deepWhole.size(), 249u);
    ASSERT_EQ(symlink(site.c_str(), dir.file("link").c_str()), 0);
    struct Case {
        const char *name;
        std::string given; // the folder to hold, taken as it is
        std::string real;  // the same folder by its plain path
    } cases[] = {
        {"a folder", site, site},
        {"a folder given through a link", dir.file("link"), site},
        {"a folder whose journal names are too long for a path buffer", deep, deep},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(c.real + "/page.txt", "a[b]c");
        char named[4096];
        FileHandle hold = g_nativeFileOps.holdFolder(c.given.c_str(), c.given.size(), named,
                                                     sizeof named);
        ASSERT_NE(hold, nullptr);
        std::string held = std::string(named) + "/page.txt", plain = c.real + "/page.txt";
        std::string heldWhole, plainWhole;
        EXPECT_TRUE(FullRealName(held, &heldWhole));
        ASSERT_TRUE(FullRealName(plain, &plainWhole));
        EXPECT_EQ(heldWhole, plainWhole);
        EXPECT_EQ(PathName(JournalPath(held)), PathName(JournalPath(plain)));
        EXPECT_EQ(PathName(JournalPath(plain)) == "page.txt.sivrane-undo", c.real != deep);
        g_nativeFileOps.releaseFolder(hold);
    }
    std::string gone = dir.mkdir("gone");
    char named[4096];
    FileHandle hold = g_nativeFileOps.holdFolder(gone.c_str(), gone.size(), named, sizeof named);
    ASSERT_NE(hold, nullptr);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    std::string whole;
    EXPECT_FALSE(FullRealName(std::string(named) + "/page.txt", &whole)) << whole;
    g_nativeFileOps.releaseFolder(hold);
}

} // namespace

// The jobs a run takes by default are the processors this process may use,
// as taskset leaves them, not the machine's.
TEST(PosixEnvironment, TheDefaultJobsAreTheProcessorsThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(DefaultJobs(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    unsigned jobs = DefaultJobs();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(jobs, 1u);
}
