// Who may read, run and replace what the POSIX backend makes, tried with a
// real second user (made with useradd for this program): new files, backup
// copies and our own files under a folder's default ACL; set-id bits and
// file capabilities across a replacement, and only onto our own content
// while the file's owner writes into what she can; files the process may
// not write.
// Everything here needs root and skips itself without it.
#include <acl/libacl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/files.h"
#include "platform/system/ownnames.h"
#include "processing/swap.h"
#include "tests/testkit/tempdir.h"

namespace {

const FileOps &ops = g_nativeFileOps;

// A user of its own for this test program, with a group of its own; gone
// again when the program ends.
struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string missing; // why there is none
};

const TestUser &Other() {
    static TestUser user = [] {
        TestUser made;
        if (geteuid() != 0) {
            made.missing = "needs root to add a user";
            return made;
        }
        made.name = "sivrane-t" + std::to_string(getpid());
        std::string add = "useradd -M -U -s /usr/sbin/nologin " + made.name + " >/dev/null 2>&1";
        struct passwd *entry = nullptr;
        if (system(add.c_str()) != 0 || !(entry = getpwnam(made.name.c_str()))) {
            made.missing = "useradd failed";
            return made;
        }
        made.uid = entry->pw_uid;
        made.gid = entry->pw_gid;
        static std::string remove = "userdel " + made.name + " >/dev/null 2>&1";
        atexit([] {
            if (system(remove.c_str()) != 0) {
                // A user left behind is made again by the next run's useradd.
            }
        });
        return made;
    }();
    return user;
}

#define NEED_OTHER_USER()                                                                        \
    if (!Other().missing.empty())                                                                \
    GTEST_SKIP() << Other().missing

// Runs `work` in a child process as `uid`/`gid`; its result (0 for
// success), 100 when the ids could not be taken.
int As(uid_t uid, gid_t gid, const std::function<int()> &work) {
    pid_t child = fork();
    if (child == 0) {
        if (uid != 0 && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(100);
        _exit(work());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

bool OtherCanRead(const std::string &path) {
    return As(Other().uid, Other().gid, [&] {
               int fd = open(path.c_str(), O_RDONLY);
               return fd >= 0 ? 0 : 1;
           }) == 0;
}

// The access ACL as text, the minimal one a mode makes included.
std::string AclText(const std::string &path) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl)
        return "(none)";
    char *text = acl_to_any_text(acl, nullptr, ',', 0);
    std::string result = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return result;
}

bool HasExtendedAcl(const std::string &path) { return acl_extended_file(path.c_str()) == 1; }

void SetAcl(const std::string &path, acl_type_t type, const std::string &text) {
    acl_t acl = acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr) << text;
    EXPECT_EQ(acl_set_file(path.c_str(), type, acl), 0) << text << ": " << strerror(errno);
    acl_free(acl);
}

FileStamp StampOf(const std::string &path) {
    FileStamp stamp = {};
    FileHandle file = ops.openForRead(path.c_str());
    if (file) {
        ops.stamp(file, &stamp);
        ops.close(file);
    }
    return stamp;
}

// The whole new-file route of the contract: createTemp, content written,
// flushed and closed (its lock kept, with what it waits for, unless not
// `withHandle`), the swap. The swap's result, or -1 when createTemp failed
// (with its reason in `*why`). `meanwhile` comes between the new file's
// close and the swap.
int ReplaceWith(const std::string &path, const std::string &content,
                TempResult *why = nullptr, bool withHandle = true,
                const std::function<void()> &meanwhile = nullptr) {
    FileStamp stamp = StampOf(path);
    char temp[4096];
    TempResult reason = TempResult::Failed;
    FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &reason);
    if (why)
        *why = reason;
    if (!file)
        return -1;
    uint32_t written = 0;
    bool ok = ops.writeAt(file, 0, content.data(), static_cast<uint32_t>(content.size()),
                          &written) &&
              ops.flush(file);
    FileHandle held = withHandle ? ops.keepLock(file) : nullptr;
    ops.close(file);
    if (!ok) {
        ops.close(held);
        ops.remove(temp);
        return static_cast<int>(ReplaceResult::Failed);
    }
    if (meanwhile)
        meanwhile();
    ReplaceResult result = SwapNewFile(&ops, temp, path.c_str(), &stamp, nullptr, nullptr,
                                       nullptr, held);
    ops.close(held);
    if (result != ReplaceResult::Done && result != ReplaceResult::Unflushed)
        ops.remove(temp);
    return static_cast<int>(result);
}

// A folder whose default ACL lets the other user read every new file, in
// which the file itself is kept from that user: nothing the backend makes
// from it (the new file, the copy of a backup, a journal) may be readable
// by the other user, at any moment, and each has exactly the file's
// permissions (its ACL or none), or, for our own files, this user's alone.
TEST(PosixPermissions, AFoldersDefaultAclOpensNothingTheFileKeptClosed) {
    NEED_OTHER_USER();
    const std::string other = std::to_string(Other().uid);
    struct Case {
        const char *name;
        const char *fileAcl; // "" for none beyond the mode 640
        const char *made;    // "new file", "backup copy" or "journal"
    } cases[] = {
        {"new file, no ACL", "", "new file"},
        {"new file, its own ACL", "u::rw-,u:OTHER:---,g::r--,m::r--,o::---", "new file"},
        {"backup copy, no ACL", "", "backup copy"},
        {"backup copy, its own ACL", "u::rw-,u:OTHER:---,g::r--,m::r--,o::---", "backup copy"},
        {"journal", "", "journal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        SetAcl(dir.path(), ACL_TYPE_DEFAULT, "u::rwx,u:" + other + ":r--,g::r-x,m::r-x,o::---");
        std::string f = dir.write("f.txt", "private content");
        ASSERT_EQ(chmod(f.c_str(), 0640), 0);
        std::string fileAcl = c.fileAcl;
        if (!fileAcl.empty()) {
            fileAcl.replace(fileAcl.find("OTHER"), 5, other);
            SetAcl(f, ACL_TYPE_ACCESS, fileAcl);
        } else {
            SetAcl(f, ACL_TYPE_ACCESS, "u::rw-,g::r--,o::---"); // none, whatever it inherited
        }
        ASSERT_FALSE(OtherCanRead(f));
        const std::string expected = AclText(f);

        std::string made = c.made;
        if (made == "new file") {
            FileStamp stamp = StampOf(f);
            char temp[4096];
            TempResult why = TempResult::Failed;
            FileHandle file = ops.createTemp(f.c_str(), temp, sizeof temp, &why);
            ASSERT_NE(file, nullptr) << static_cast<int>(why);
            // As it is the moment it exists, before a byte of content.
            EXPECT_EQ(AclText(temp), expected);
            EXPECT_FALSE(OtherCanRead(temp));
            uint32_t written = 0;
            ASSERT_TRUE(ops.writeAt(file, 0, "new", 3, &written) && ops.flush(file));
            ops.close(file);
            ASSERT_EQ(SwapNewFile(&ops, temp, f.c_str(), &stamp, nullptr), ReplaceResult::Done);
            EXPECT_EQ(ReadBytes(f), "new");
            EXPECT_EQ(AclText(f), expected);
            EXPECT_EQ(HasExtendedAcl(f), !fileAcl.empty());
            EXPECT_FALSE(OtherCanRead(f));
        } else if (made == "backup copy") {
            FileStamp stamp = StampOf(f);
            std::string backup = dir.file("f.txt.bac");
            ASSERT_EQ(ops.copyBackup(f.c_str(), backup.c_str(), &stamp), BackupResult::Done);
            EXPECT_EQ(ReadBytes(backup), "private content");
            EXPECT_EQ(AclText(backup), expected);
            EXPECT_EQ(HasExtendedAcl(backup), !fileAcl.empty());
            EXPECT_FALSE(OtherCanRead(backup));
        } else {
            std::string journal = dir.file("f.txt.sivrane-undo");
            FileHandle file = ops.createNew(journal.c_str());
            ASSERT_NE(file, nullptr);
            ops.close(file);
            EXPECT_FALSE(HasExtendedAcl(journal)) << AclText(journal);
            struct stat st = {};
            ASSERT_EQ(stat(journal.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_FALSE(OtherCanRead(journal));
            FileHandle again = ops.openPrivate(journal.c_str());
            EXPECT_NE(again, nullptr);
            if (again)
                ops.close(again);
        }
    }
}

// vfs_cap_data, revision 2: cap_net_bind_service, permitted and effective.
std::string CapabilityBlob() {
    struct vfs_cap_data data = {};
    data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    data.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    return std::string(reinterpret_cast<const char *>(&data), XATTR_CAPS_SZ_2);
}

std::string CapabilityOf(const std::string &path) {
    char value[64];
    ssize_t n = getxattr(path.c_str(), "security.capability", value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

// Writes the file where it lies, as the in-place route does: open for
// writing, write, flush, close. 0 on success.
int WriteInPlace(const std::string &path, const std::string &content) {
    FileHandle file = ops.openForWrite(path.c_str());
    if (!file)
        return 1;
    uint32_t written = 0;
    bool ok = ops.writeAt(file, 0, content.data(), static_cast<uint32_t>(content.size()),
                          &written) &&
              ops.setLength(file, content.size()) && ops.flush(file);
    return ops.close(file) && ok ? 0 : 2;
}

// A new file whose privileges wait for its content carries what they wait
// for in its handle: swapped without it, nothing tells which file was made
// for the old one, and the swap is refused with nothing done.
TEST(PosixPermissions, ANewFileSwappedWithoutItsHandleGetsNoPrivilege) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a capability";
    TempDir dir;
    std::string f = dir.write("tool", "#!/bin/sh\necho old\n");
    std::string blob = CapabilityBlob();
    ASSERT_EQ(setxattr(f.c_str(), "security.capability", blob.data(), blob.size(), 0), 0)
        << strerror(errno);
    EXPECT_EQ(ReplaceWith(f, "new", nullptr, false), static_cast<int>(ReplaceResult::Failed));
    EXPECT_EQ(ReadBytes(f), "#!/bin/sh\necho old\n");
    EXPECT_EQ(CapabilityOf(f), blob);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tool"});
}

// A new file made for a file without privileges gets none: a privilege the
// file gains before the swap (its owner's chmod, a capability set) stops
// the swap, and the file keeps its content and the privilege.
TEST(PosixPermissions, APrivilegeGainedAfterTheNewFileWasMadeStopsTheSwap) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a capability";
    const std::string blob = CapabilityBlob();
    struct Case {
        const char *name;
        std::function<bool(const std::string &)> give;
        std::function<bool(const std::string &)> has;
    } cases[] = {
        {"a set-user-ID bit", [](const std::string &f) { return chmod(f.c_str(), 04755) == 0; },
         [](const std::string &f) {
             struct stat st = {};
             return stat(f.c_str(), &st) == 0 && (st.st_mode & 07777) == 04755;
         }},
        {"a capability",
         [&](const std::string &f) {
             return setxattr(f.c_str(), "security.capability", blob.data(), blob.size(), 0) == 0;
         },
         [&](const std::string &f) { return CapabilityOf(f) == blob; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string f = dir.write("tool", "#!/bin/sh\necho old\n");
        ASSERT_EQ(chmod(f.c_str(), 0755), 0);
        bool given = false;
        EXPECT_EQ(ReplaceWith(f, "new", nullptr, true, [&] { given = c.give(f); }),
                  static_cast<int>(ReplaceResult::Changed));
        ASSERT_TRUE(given) << strerror(errno);
        EXPECT_EQ(ReadBytes(f), "#!/bin/sh\necho old\n");
        EXPECT_TRUE(c.has(f));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"tool"});
    }
}

// What a write clears (set-id bits for a user, file capabilities for
// anyone) is the file's still once the new content is in, by either route,
// with the rest of what it had: owner, group, ACL.
TEST(PosixPermissions, SetIdBitsAndCapabilitiesOutliveTheNewContent) {
    NEED_OTHER_USER();
    struct Case {
        const char *name;
        bool asOther;      // run as the other user; else root
        bool ownedByOther; // the file and its folder the other user's (group root's when run
                           // as root, a group the user is not in); else root's
        mode_t mode;
        bool capability;
        const char *acl; // "" for none beyond the mode
        // Not written in place: another user (its owner) may write it while
        // it is, and the bits would go back onto what she wrote.
        bool notInPlace;
    } cases[] = {
        {"a user's own set-user-ID file", true, true, 04755, false, "", false},
        {"a user's own set-group-ID file", true, true, 02775, false, "", false},
        {"root's file with a capability", false, false, 0755, true, "", false},
        {"root's set-id file with a capability", false, false, 06755, true, "", false},
        {"a user's set-group-ID file with a capability and an ACL, as root", false, true, 02750,
         true, "u::rwx,u:0:r--,g::r-x,m::r-x,o::---", true},
    };
    for (const Case &c : cases)
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (inPlace ? ", written in place" : ", replaced"));
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        uid_t uid = c.asOther ? Other().uid : 0;
        gid_t gid = c.asOther ? Other().gid : 0;
        uid_t owner = c.ownedByOther ? Other().uid : 0;
        gid_t group = c.asOther ? Other().gid : 0;
        ASSERT_EQ(chown(dir.path().c_str(), owner, group), 0);
        std::string f = dir.write("tool", "#!/bin/sh\necho old\n");
        ASSERT_EQ(chown(f.c_str(), owner, group), 0);
        if (*c.acl)
            SetAcl(f, ACL_TYPE_ACCESS, c.acl);
        ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
        std::string blob = CapabilityBlob();
        if (c.capability) {
            ASSERT_EQ(setxattr(f.c_str(), "security.capability", blob.data(), blob.size(), 0), 0)
                << strerror(errno);
        }
        const std::string acl = AclText(f);
        const std::string content = "#!/bin/sh\necho new\n";
        int result = As(uid, gid, [&] {
            return inPlace ? WriteInPlace(f, content) : ReplaceWith(f, content);
        });
        bool refused = inPlace && c.notInPlace;
        EXPECT_EQ(result, refused ? 1 : inPlace ? 0 : static_cast<int>(ReplaceResult::Done));
        struct stat st = {};
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(ReadBytes(f), refused ? "#!/bin/sh\necho old\n" : "#!/bin/sh\necho new\n");
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(AclText(f), acl);
        EXPECT_EQ(HasExtendedAcl(f), *c.acl != 0);
        EXPECT_EQ(CapabilityOf(f), c.capability ? blob : std::string("(none)"));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"tool"});
    }
}

// The file's owner at work beside the backend: in a child process as that
// user, opens every working file of the folder she can for writing and
// writes `theirs` over its start, once for each (a later write would clear
// what the backend gave it), until stopped. Opens that fail or would wait
// (a lease held) are passed by.
class Intruder {
public:
    Intruder(const std::string &folder, uid_t uid, gid_t gid, const std::string &theirs) {
        int ready[2], stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(stop[1]);
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(100);
            std::set<std::pair<std::string, ino_t>> written;
            if (write(ready[1], "r", 1) != 1)
                _exit(101);
            struct pollfd stopped = {stop[0], POLLIN, 0};
            while (poll(&stopped, 1, 0) == 0) {
                DIR *dir = opendir(folder.c_str());
                if (!dir)
                    _exit(102);
                while (struct dirent *entry = readdir(dir)) {
                    if (!strstr(entry->d_name, kNewInfix))
                        continue;
                    int fd = openat(dirfd(dir), entry->d_name,
                                    O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                    struct stat st;
                    if (fd < 0)
                        continue;
                    if (fstat(fd, &st) == 0 && written.insert({entry->d_name, st.st_ino}).second &&
                        pwrite(fd, theirs.data(), theirs.size(), 0) < 0) {
                        // a full disk: nothing of hers went in
                    }
                    close(fd);
                }
                closedir(dir);
            }
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        stop_ = stop[1];
        char byte = 0;
        started_ = child_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Intruder() { Stop(); }
    bool started() const { return started_; }
    // The child's exit status, 0 when all went well.
    int Stop() {
        if (child_ <= 0)
            return -1;
        close(stop_);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }

private:
    pid_t child_ = -1;
    int stop_ = -1;
    bool started_ = false;
};

// Root makes a new file, or a backup copy, of the other user's file that
// has a capability or is set-group-ID to a group she is not in, while she
// writes into every working file she can open. Whatever she manages, the
// privilege goes only with our content (the new one, or the old one the
// copy holds, or the old file left as it was when the new one is refused);
// where her content went in, the privilege is gone.
TEST(PosixPermissions, PrivilegesGoOnlyOntoOurOwnContent) {
    NEED_OTHER_USER();
    struct Case {
        const char *name;
        mode_t mode;
        bool capability; // else set-group-ID, the group root's
        bool backup;     // a backup copy, else a new file replacing the old
    } cases[] = {
        {"a new file, a capability", 0755, true, false},
        {"a new file, set-group-ID", 02755, false, false},
        {"a backup copy, a capability", 0755, true, true},
        {"a backup copy, set-group-ID", 02755, false, true},
    };
    const std::string old = "#!/bin/sh\necho old\n";
    const std::string ours = "#!/bin/sh\necho new\n";
    const std::string theirs = "#!/bin/sh\n# the owner's own, longer than the others\n";
    const std::string blob = CapabilityBlob();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        auto privileged = [&](const std::string &path) {
            struct stat st = {};
            return c.capability ? CapabilityOf(path) == blob
                                : stat(path.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0;
        };
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE("trial " + std::to_string(trial));
            std::string f = dir.write("tool", old);
            ASSERT_EQ(chown(f.c_str(), Other().uid, c.capability ? Other().gid : 0), 0);
            ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
            if (c.capability) {
                ASSERT_EQ(setxattr(f.c_str(), "security.capability", blob.data(), blob.size(), 0),
                          0) << strerror(errno);
            }
            // Attributes of its own, which a copy carries too.
            for (int i = 0; i < 60; ++i) {
                std::string name = "user.sivrane-" + std::to_string(i);
                ASSERT_EQ(setxattr(f.c_str(), name.c_str(), "kept", 4, 0), 0) << strerror(errno);
            }
            ASSERT_TRUE(privileged(f));
            // Stopped before anything is looked at, so that no write of hers
            // lands between two looks.
            Intruder intruder(dir.path(), Other().uid, Other().gid, theirs);
            ASSERT_TRUE(intruder.started());
            if (c.backup) {
                FileStamp stamp = StampOf(f);
                std::string backup = dir.file("tool.bac");
                BackupResult result = ops.copyBackup(f.c_str(), backup.c_str(), &stamp);
                ASSERT_EQ(intruder.Stop(), 0);
                ASSERT_TRUE(result == BackupResult::Done || result == BackupResult::Failed)
                    << static_cast<int>(result);
                if (result == BackupResult::Done) {
                    EXPECT_EQ(ReadBytes(backup), privileged(backup) ? old : theirs);
                    ASSERT_EQ(unlink(backup.c_str()), 0);
                }
                EXPECT_EQ(ReadBytes(f), old);
                EXPECT_TRUE(privileged(f));
            } else {
                int result = ReplaceWith(f, ours);
                ASSERT_EQ(intruder.Stop(), 0);
                if (privileged(f)) {
                    // Refused (a failed write, the old file untouched), or ours.
                    EXPECT_EQ(ReadBytes(f),
                              result == static_cast<int>(ReplaceResult::Done) ? ours : old);
                    EXPECT_TRUE(result == static_cast<int>(ReplaceResult::Done) ||
                                result == static_cast<int>(ReplaceResult::Failed))
                        << result;
                } else {
                    EXPECT_EQ(ReadBytes(f), theirs) << "result " << result;
                }
            }
            EXPECT_EQ(dir.names(), std::vector<std::string>{"tool"});
        }
    }
}

// A file this process may not write is not replaced, though its folder
// would allow the rename; root, whom the mode does not stop, still may.
TEST(PosixPermissions, AFileThatMayNotBeWrittenIsNotReplaced) {
    NEED_OTHER_USER();
    struct Case {
        const char *name;
        bool asOther;
        bool ownedByOther;
        mode_t mode;
        int flag; // FS_IOC_SETFLAGS flag set on the file, 0 for none
        bool refused;
    } cases[] = {
        {"a user's own file without write permission", true, true, 0444, 0, true},
        {"another owner's file, read-only to the user", true, false, 0644, 0, true},
        {"an immutable file, as root", false, false, 0644, FS_IMMUTABLE_FL, true},
        {"an append-only file, as root", false, false, 0644, FS_APPEND_FL, true},
        {"root's file without write permission, as root", false, false, 0444, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0); // anyone may rename in it
        std::string f = dir.write("f", "old");
        uid_t owner = c.ownedByOther ? Other().uid : 0;
        ASSERT_EQ(chown(f.c_str(), owner, c.ownedByOther ? Other().gid : 0), 0);
        ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
        bool flagged = false;
        if (c.flag) {
            int fd = open(f.c_str(), O_RDONLY);
            int flags = 0;
            flagged = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= c.flag, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
            if (fd >= 0)
                close(fd);
            if (!flagged) {
                ADD_FAILURE() << "the file system takes no such flag here";
                continue;
            }
        }
        uid_t uid = c.asOther ? Other().uid : 0;
        gid_t gid = c.asOther ? Other().gid : 0;
        TempResult why = TempResult::Failed;
        int result = As(uid, gid, [&] {
            TempResult reason = TempResult::Failed;
            int replaced = ReplaceWith(f, "new", &reason);
            return replaced == -1 ? 10 + static_cast<int>(reason) : replaced;
        });
        if (flagged) {
            int fd = open(f.c_str(), O_RDONLY);
            int flags = 0;
            ioctl(fd, FS_IOC_GETFLAGS, &flags);
            flags &= ~c.flag;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
            close(fd);
        }
        if (result >= 10)
            why = static_cast<TempResult>(result - 10);
        if (c.refused) {
            EXPECT_EQ(why, TempResult::ReadOnly) << "result " << result;
            EXPECT_EQ(ReadBytes(f), "old");
        } else {
            EXPECT_EQ(result, static_cast<int>(ReplaceResult::Done));
            EXPECT_EQ(ReadBytes(f), "new");
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{"f"});
    }
}

} // namespace
