// New content beside the old file, then one rename: a reader, a crash or
// a power cut sees the whole old file or the whole new one. The new file
// gets what the old one has that others rely on: owner, group, mode, ACL
// (libacl) and extended attributes (libattr), from the moment it exists and
// never more (a folder's default ACL gives it nothing). Where it cannot get
// them, or the old file has a second name that a rename would leave behind,
// the caller is told to write in place; a file this process may not write
// is not replaced at all.
//
// Set-id bits and file capabilities go only onto content nobody else could
// have written. The new file of a file that has them stays this user's
// own, private, until its content is written and on the disk; then, under
// a read lease (which only a file nobody holds open for writing can get,
// and which any open for writing breaks), it gets the owner, permissions
// and last the privileges. A lease that did not hold to the end (or none
// to be had) refuses the file. From then on the kernel's own clearing of the privileges on a
// write (write(2), truncate) guards them, as it does the old file's.
#include "platform/system/posix/replace.h"
#include "platform/system/ownnames.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/posix/fd.h"

FileStamp StampOf(const struct stat &st) {
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.links = static_cast<uint64_t>(st.st_nlink);
    stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

int FlushFolderOf(const char *path) {
    std::string name;
    AtPath at = FolderAt(path, &name);
    Descriptor folder(openat(at.dir, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && fsync(folder.get()) == 0;
}

namespace {

const int kTries = 100;

// Six letters or digits, fresh for each name tried: from a generator of
// the thread's own, seeded once from the system's randomness.
std::string RandomSuffix() {
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local uint64_t state = [] {
        uint64_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
            seed = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
        return seed | 1;
    }();
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        state ^= state << 13; // xorshift64
        state ^= state >> 7;
        state ^= state << 17;
        suffix += letters[state % (sizeof letters - 1)];
    }
    return suffix;
}

// The file a path names: the path itself, unless its last part is a link,
// which is followed (the caller's next step fails on a path that leads
// nowhere). A link among the folders on the way needs no following: the
// new file made beside the path is made in the same folder.
// A file a walk found, through its folder's hold, is never reached through
// a link: there a link fails the next step instead.
std::string RealPath(const char *path) {
    struct stat st;
    AtPath at = AtOf(path);
    if (at.dir != AT_FDCWD || lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char *real = realpath(path, nullptr);
    if (!real)
        return path;
    std::string result = real;
    free(real);
    return result;
}

// Makes `base` followed by `infix` and a random suffix, exclusively and
// never through a link, readable by this user alone; the name goes to
// `*name`. The file is locked and marked as ours (with `replacing`, the
// file its content is for) before it has a name, where the file system
// can make a file without one: a run that finds it knows it for a working
// file, and no run takes it for a stopped one's while this one lives.
// Elsewhere it is marked just after it is made: one stopped in between
// leaves an empty file with no mark, which stays. -1 when no name could be
// had. With `lockFd`, the lock is taken through a second, read-only open
// of the file, which goes there: it may outlive the descriptor written
// through without counting as a writer (a read lease needs none).
int CreateUnique(const std::string &base, const char *infix, std::string *name,
                 const struct stat *replacing, int *lockFd = nullptr) {
    auto lock = [&](int fd) {
        if (!lockFd)
            return flock(fd, LOCK_EX | LOCK_NB) == 0;
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        *lockFd = open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (*lockFd >= 0 && flock(*lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (*lockFd >= 0)
            close(*lockFd); // a descriptor kept is a lock held (tryLock)
        *lockFd = -1;
        return false;
    };
    auto markAs = [&](int fd, const std::string &candidate) {
        std::string mark = WorkMarkText(NameOf(candidate), replacing != nullptr,
                                        replacing ? replacing->st_dev : 0,
                                        replacing ? replacing->st_ino : 0);
        // A file system without user attributes keeps no mark: then the
        // file is no one's to remove but its own run's.
        fsetxattr(fd, kWorkAttribute, mark.data(), mark.size(), 0);
    };
    std::string folder;
    AtPath in = FolderAt(base.c_str(), &folder);
    Descriptor unnamed(openat(in.dir, in.name, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (unnamed.get() >= 0 && lock(unnamed.get())) {
        std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
        for (int i = 0; i < kTries; ++i) {
            std::string candidate = base + infix + RandomSuffix();
            markAs(unnamed.get(), candidate);
            AtPath at = AtOf(candidate.c_str());
            if (linkat(AT_FDCWD, self.c_str(), at.dir, at.name, AT_SYMLINK_FOLLOW) == 0) {
                *name = candidate;
                return unnamed.release();
            }
            if (errno != EEXIST)
                break; // no /proc, say: made with a name instead
        }
    }
    if (lockFd && *lockFd >= 0) {
        close(*lockFd);
        *lockFd = -1;
    }
    for (int i = 0; i < kTries; ++i) {
        std::string candidate = base + infix + RandomSuffix();
        AtPath at = AtOf(candidate.c_str());
        int fd = openat(at.dir, at.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            if (lock(fd))
                markAs(fd, candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

const char kCapability[] = "security.capability";

// Extended attributes to copy with the content: all but the ACLs, which
// perm_copy_fd carries with the mode, the file capabilities, which go on
// last (a write clears them), those the system says to skip, and our own
// marks, which belong to the file they were set on.
int CopyThisAttribute(const char *name, struct error_context *context) {
    int action = attr_copy_action(name, context);
    return action != ATTR_ACTION_SKIP && action != ATTR_ACTION_PERMISSIONS &&
           strcmp(name, kCapability) != 0 && strncmp(name, kOwnAttributes, strlen(kOwnAttributes)) != 0;
}

// What the file's extended attributes hold beyond its mode: an ACL, file
// capabilities, and attributes to carry over with them.
struct Extras {
    bool acl = false;
    bool capability = false;
    bool others = false;
};

Extras ExtrasOf(int fd) {
    Extras extras;
    char small[1024];
    std::string large;
    const char *names = small;
    ssize_t size = flistxattr(fd, small, sizeof small);
    if (size < 0 && errno == ERANGE) {
        size = flistxattr(fd, nullptr, 0);
        large.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        size = flistxattr(fd, large.data(), large.size());
        names = large.c_str();
    }
    for (ssize_t at = 0; at < size;) {
        const char *name = names + at;
        if (attr_copy_action(name, nullptr) == ATTR_ACTION_PERMISSIONS)
            extras.acl = true;
        else if (strcmp(name, kCapability) == 0)
            extras.capability = true; // given last, by value
        else if (CopyThisAttribute(name, nullptr))
            extras.others = true;
        at += static_cast<ssize_t>(strlen(name)) + 1;
    }
    return extras;
}

// Whether this process has `capability` in effect.
bool HasCapability(int capability) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

bool InOurGroups(gid_t gid) {
    if (gid == getegid())
        return true;
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

// Whether this process may give its own new file `mine` the owner, group,
// set-id bits and capability of `st` (told without trying: a change of
// owner tried would let the owner in).
bool MayGivePrivileged(const struct stat &st, const struct stat &mine, bool capability) {
    if (!HasCapability(CAP_CHOWN) &&
        (st.st_uid != mine.st_uid || (st.st_gid != mine.st_gid && !InOurGroups(st.st_gid))))
        return false;
    if ((st.st_mode & S_ISGID) && !HasCapability(CAP_FSETID) && !InOurGroups(st.st_gid))
        return false; // a chmod would drop the bit without a word
    return !capability || HasCapability(CAP_SETFCAP);
}

bool ReadCapability(int fd, std::string *value) {
    ssize_t size = fgetxattr(fd, kCapability, nullptr, 0);
    value->assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    return size > 0 && fgetxattr(fd, kCapability, value->data(), value->size()) == size;
}

// The owner and group of `st` onto `to` (whose own are `mine`). A change of
// owner clears set-id bits and capabilities: they go on after it.
bool GiveOwner(int to, const struct stat &st, const struct stat &mine) {
    return (mine.st_uid == st.st_uid && mine.st_gid == st.st_gid) ||
           fchown(to, st.st_uid, st.st_gid) == 0;
}

// The whole access ACL goes on in one step, either the old file's or the
// one its mode makes, so that nothing the folder's default ACL gave the new
// file stays behind. No set-id bits.
bool GivePermissions(const char *fromPath, int from, const struct stat &st, const char *toPath,
                     int to, bool acl) {
    return acl ? perm_copy_fd(fromPath, from, toPath, to, nullptr) == 0
               : SetPlainMode(to, st.st_mode & 01777);
}

bool CopyAttributes(const char *fromPath, int from, const char *toPath, int to, bool others) {
    return !others || attr_copy_fd(fromPath, from, toPath, to, CopyThisAttribute, nullptr) == 0;
}

// Owner, group, permissions (ACL included) and extended attributes of
// `from` (which holds `extras`) onto `to`, a file just made; never set-id
// bits or capabilities.
bool CopyIdentity(const char *fromPath, int from, const struct stat &st, const Extras &extras,
                  const char *toPath, int to) {
    // A new file's group may be its folder's (a set-group-ID folder).
    struct stat mine;
    if (fstat(to, &mine) != 0 || !GiveOwner(to, st, mine))
        return false;
    return GivePermissions(fromPath, from, st, toPath, to, extras.acl) &&
           CopyAttributes(fromPath, from, toPath, to, extras.others);
}

bool HasPrivileges(const struct stat &st, const Extras &extras) {
    return (st.st_mode & 06000) != 0 || extras.capability;
}

// Takes off what GiveWithPrivileges put on, should the file be refused.
void TakeBackPrivileges(int fd) {
    fremovexattr(fd, kCapability);
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 06000))
        fchmod(fd, st.st_mode & 01777);
}

// Gives `to`, a read-only descriptor of a new file of ours with its content
// written, the whole identity of `from` (its stat `st`), set-id bits and
// capability too. The file must still be this user's alone (nobody else can
// have opened it) and have one name. Where anyone else could open it for
// writing once it has that identity, all of it goes on under a read lease,
// which no file open for writing gets and which an open for writing (or a
// truncate) breaks, even one that fails: a lease that did not hold to the
// end refuses the file, as does a file system that gives no lease. The
// extended attributes are the caller's, given while the file was private.
bool GiveWithPrivileges(const char *fromPath, int from, const struct stat &st, const char *toPath,
                        int to) {
    struct stat mine;
    if (fstat(to, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_nlink != 1 ||
        mine.st_uid != geteuid() || (mine.st_mode & 07077) != 0)
        return false;
    Extras extras = ExtrasOf(from);
    std::string capability;
    if (extras.capability && !ReadCapability(from, &capability))
        return false;
    // On the disk before anyone else may open it.
    if (fsync(to) != 0)
        return false;
    bool shared = st.st_uid != mine.st_uid || (st.st_mode & 022) != 0 || extras.acl;
    // A break of the lease is told by a signal, which by default would end
    // the process: it gets one that is ignored by default.
    if (shared && (fcntl(to, F_SETSIG, SIGURG) != 0 || fcntl(to, F_SETLEASE, F_RDLCK) != 0))
        return false;
    mode_t setId = st.st_mode & 06000;
    struct stat now;
    bool given = GiveOwner(to, st, mine) &&
                 GivePermissions(fromPath, from, st, toPath, to, extras.acl) &&
                 (!setId || fchmod(to, st.st_mode & 07777) == 0) && fstat(to, &now) == 0 &&
                 (now.st_mode & 06000) == setId &&
                 (capability.empty() ||
                  fsetxattr(to, kCapability, capability.data(), capability.size(), 0) == 0);
    // Held to here unbroken: nobody opened it for writing since it was
    // private. A lease that an open waited out (lease-break-time) and lost
    // reads as broken too.
    given = given && (!shared || fcntl(to, F_GETLEASE) == F_RDLCK) && fsync(to) == 0;
    if (!given)
        TakeBackPrivileges(to); // before anyone waiting gets in
    if (shared)
        fcntl(to, F_SETLEASE, F_UNLCK);
    return given;
}

// A read-only descriptor of the file `fd` by its name `path`, which must
// still bear it; -1 otherwise.
int ReopenToRead(const char *path, int fd) {
    AtPath at = AtOf(path);
    Descriptor reopened(
        openat(at.dir, at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat a, b;
    if (reopened.get() < 0 || fstat(reopened.get(), &a) != 0 || fstat(fd, &b) != 0 ||
        a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return -1;
    return reopened.release();
}

} // namespace

// A new file whose privileges wait for its content: descriptors, read
// only, of it (held, so that its inode stays the one made) and of the old
// file, whose identity it gets then. The new file's handle carries it.
struct AfterContent {
    int newFile;
    int old;
    std::string oldPath;
};

void ForgetAfterContent(PosixFile *file) {
    if (!file->after)
        return;
    close(file->after->newFile);
    close(file->after->old);
    delete file->after;
    file->after = nullptr;
}

namespace {

// Gives the new file `tempPath` the identity of the old file `expected`
// names, now that its content is written; the name must still bear the very
// file made for it.
bool GiveAfterContent(const AfterContent &after, const char *tempPath, const FileStamp &expected) {
    Descriptor temp(after.newFile), old(after.old);
    struct stat named, mine, st;
    AtPath at = AtOf(tempPath);
    if (fstatat(at.dir, at.name, &named, AT_SYMLINK_NOFOLLOW) != 0 || fstat(temp.get(), &mine) != 0 ||
        named.st_dev != mine.st_dev || named.st_ino != mine.st_ino ||
        fstat(old.get(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != expected.device ||
        static_cast<uint64_t>(st.st_ino) != expected.inode)
        return false;
    return GiveWithPrivileges(after.oldPath.c_str(), old.get(), st, tempPath, temp.get());
}

// Files this process may not write are not to be replaced, whatever their
// folder allows: the kernel's own answer for an open for writing (root
// passes where the mode alone says no), and the flags that forbid one.
bool MayWrite(const char *path, int fd) {
    AtPath at = AtOf(path);
    if (faccessat(at.dir, at.name, W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
        return false;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
        errno = EPERM; // what an open for writing would be refused with
        return false;
    }
    return true;
}

bool SameContentMarks(const struct stat &a, const FileStamp &b) {
    FileStamp stamp = StampOf(a);
    return stamp.device == b.device && stamp.inode == b.inode && stamp.size == b.size &&
           stamp.modified == b.modified;
}

} // namespace

bool SetPlainMode(int fd, mode_t mode) {
    acl_t acl = acl_from_mode(mode & 0777);
    int set = acl ? acl_set_fd(fd, acl) : -1;
    int error = errno;
    if (acl)
        acl_free(acl);
    if (set == 0 && (mode & 07000) == 0)
        return true;
    if (set != 0 && error != ENOTSUP && error != ENOSYS)
        return false; // a file system without ACLs has no entries to remove
    return fchmod(fd, mode) == 0;
}

FileHandle PosixCreateTemp(const char *path, char *tempPath, size_t tempSize, TempResult *why) {
    *why = TempResult::Failed;
    if (!*path || tempSize == 0)
        return nullptr;
    std::string real = RealPath(path);
    AtPath at = AtOf(real.c_str());
    Descriptor old(
        openat(at.dir, at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (old.get() < 0 || fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    if (!MayWrite(real.c_str(), old.get())) {
        *why = TempResult::ReadOnly;
        return nullptr;
    }
    if (st.st_nlink > 1) {
        *why = TempResult::InPlace; // the other names would keep the old content
        return nullptr;
    }
    std::string name;
    int lockFd = -1;
    Descriptor temp(CreateUnique(real, kNewInfix, &name, &st, &lockFd));
    Descriptor lock(lockFd);
    if (temp.get() < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            *why = TempResult::InPlace; // a folder we may not write in
        return nullptr;
    }
    auto drop = [&](TempResult result) {
        *why = result;
        AtPath made = AtOf(name.c_str());
        unlinkat(made.dir, made.name, 0);
        return nullptr;
    };
    if (name.size() >= tempSize)
        return drop(TempResult::Failed);
    Extras extras = ExtrasOf(old.get());
    AfterContent *after = nullptr;
    if (!HasPrivileges(st, extras)) {
        if (!CopyIdentity(real.c_str(), old.get(), st, extras, name.c_str(), temp.get()))
            return drop(TempResult::InPlace);
    } else {
        // This user's alone until its content is in (GiveAfterContent); the
        // entries a folder's default ACL gave it go, a later chmod would
        // bring them to life.
        struct stat mine;
        if (fstat(temp.get(), &mine) != 0 || !MayGivePrivileged(st, mine, extras.capability) ||
            !SetPlainMode(temp.get(), 0600) ||
            !CopyAttributes(real.c_str(), old.get(), name.c_str(), temp.get(), extras.others))
            return drop(TempResult::InPlace);
        int reopened = ReopenToRead(name.c_str(), temp.get());
        if (reopened < 0)
            return drop(TempResult::Failed);
        after = new AfterContent{reopened, old.release(), real};
    }
    memcpy(tempPath, name.c_str(), name.size() + 1);
    FileHandle handle = ToHandle(temp.release());
    FileOf(handle)->lockFd = lock.release();
    FileOf(handle)->after = after;
    FileOf(handle)->plainNew = after == nullptr;
    return handle;
}

// The steps of the swap (processing/swap.h).
int PosixSwapTarget(const char *path, char *out, size_t outSize) {
    std::string real = RealPath(path);
    if (real.size() >= outSize)
        return 0;
    memcpy(out, real.c_str(), real.size() + 1);
    return 1;
}

ReplaceResult PosixPrepareNewFile(FileHandle held, const char *tempPath, const char *path,
                                  const FileStamp *expected) {
    PosixFile *file = held ? FileOf(held) : nullptr;
    if (file && file->after) {
        AfterContent after = *file->after;
        delete file->after;
        file->after = nullptr;
        return GiveAfterContent(after, tempPath, *expected) ? ReplaceResult::Done
                                                            : ReplaceResult::Failed;
    }
    // Made for a file that had no privileges, which has them no more now:
    // the swap has just found the file the very version read (its change
    // time too, which a chmod or a capability set moves on), and that
    // version was what createTemp looked at.
    if (file && file->plainNew)
        return ReplaceResult::Done;
    // Without the new file's handle nothing tells which file was made for
    // this one: a file whose privileges wait for its content is refused.
    AtPath at = AtOf(path);
    Descriptor old(
        openat(at.dir, at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (old.get() < 0 || fstat(old.get(), &st) != 0)
        return ReplaceResult::Failed;
    return HasPrivileges(st, ExtrasOf(old.get())) ? ReplaceResult::Failed : ReplaceResult::Done;
}

NameResult PosixLinkName(const char *existing, const char *newName) {
    AtPath from = AtOf(existing), to = AtOf(newName);
    if (linkat(from.dir, from.name, to.dir, to.name, 0) == 0)
        return NameResult::Done;
    if (errno == EEXIST)
        return NameResult::Taken;
    return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV
               ? NameResult::Unsupported
               : NameResult::Failed;
}

NameResult PosixExchangeNames(const char *a, const char *b) {
    AtPath one = AtOf(a), other = AtOf(b);
    if (renameat2(one.dir, one.name, other.dir, other.name, RENAME_EXCHANGE) == 0)
        return NameResult::Done;
    return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP ? NameResult::Unsupported
                                                                   : NameResult::Failed;
}

int PosixMoveName(const char *from, const char *to, int over) {
    AtPath source = AtOf(from), target = AtOf(to);
    return renameat2(source.dir, source.name, target.dir, target.name,
                     over ? 0 : RENAME_NOREPLACE) == 0;
}

int PosixMarkName(const char *path, const char *value) {
    return lsetxattr(path, kWorkAttribute, value, strlen(value), 0) == 0;
}

unsigned PosixSwapWays() { return SWAP_HOLD; }

// One syncfs for each file system the files are on: their content, the
// names made on it before (a backup's link) and the swaps' folder entries
// reach the disk together, where fsyncs one after another would each wait
// for a commit of their own.
int PosixFlushTogether(const char *const *files, size_t fileCount, const char *const *names,
                       size_t nameCount) {
    std::map<dev_t, const char *> systems;
    for (size_t i = 0; i < fileCount + nameCount; ++i) {
        const char *path = i < fileCount ? files[i] : names[i - fileCount];
        struct stat st; // a name that is a link: the file it leads to, which the swap replaced
        AtPath at = AtOf(path);
        if (fstatat(at.dir, at.name, &st, 0) != 0)
            return 0;
        systems.emplace(st.st_dev, path);
    }
    int ok = 1;
    for (const auto &[device, path] : systems) {
        AtPath at = AtOf(path);
        Descriptor file(openat(at.dir, at.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0 || syncfs(file.get()) != 0)
            ok = 0;
    }
    return ok;
}

BackupResult PosixCopyBackup(const char *path, const char *backupPath, const FileStamp *expected) {
    AtPath source = AtOf(path), target = AtOf(backupPath);
    Descriptor from(openat(source.dir, source.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (from.get() < 0 || fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return BackupResult::Changed;
    if (!SameVersion(StampOf(st), *expected))
        return BackupResult::Changed;
    std::string tempName;
    Descriptor to(CreateUnique(backupPath, kNewInfix, &tempName, nullptr));
    if (to.get() < 0)
        return BackupResult::Failed;
    auto unlinkName = [](const std::string &name) {
        AtPath at = AtOf(name.c_str());
        unlinkat(at.dir, at.name, 0);
    };
    auto fail = [&](BackupResult result) {
        unlinkName(tempName);
        return result;
    };

    // The content, through the kernel where it can.
    off_t remaining = st.st_size;
    while (remaining > 0) {
        ssize_t n = copy_file_range(from.get(), nullptr, to.get(), nullptr,
                                    static_cast<size_t>(remaining), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        remaining -= n;
    }
    if (remaining > 0) {
        if (lseek(from.get(), st.st_size - remaining, SEEK_SET) < 0)
            return fail(BackupResult::Failed);
        char buffer[1 << 16];
        while (remaining > 0) {
            ssize_t n = read(from.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(BackupResult::Changed); // shorter than it was
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(to.get(), buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return fail(BackupResult::Failed);
                done += w;
            }
            remaining -= n;
        }
    }

    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(to.get(), times);

    // Who may read it. With the owner and group kept, everything the file
    // has, set-id bits and capabilities only as a new file gets them (onto
    // this content alone); otherwise the copy belongs to this user, and only
    // this user may read it, without set-id bits.
    Extras extras = ExtrasOf(from.get());
    struct stat mine;
    if (fstat(to.get(), &mine) != 0)
        return fail(BackupResult::Failed);
    if (HasPrivileges(st, extras) && MayGivePrivileged(st, mine, extras.capability)) {
        to.reset(ReopenToRead(tempName.c_str(), to.get())); // no writer of ours for the lease
        if (to.get() < 0 || !SetPlainMode(to.get(), 0600) ||
            !CopyAttributes(path, from.get(), tempName.c_str(), to.get(), extras.others) ||
            !GiveWithPrivileges(path, from.get(), st, tempName.c_str(), to.get()))
            return fail(BackupResult::Failed);
    } else {
        bool ownerKept = !HasPrivileges(st, extras) && fchown(to.get(), st.st_uid, st.st_gid) == 0;
        if (!ownerKept ||
            !CopyIdentity(path, from.get(), st, extras, tempName.c_str(), to.get())) {
            if (!SetPlainMode(to.get(), st.st_mode & 0600))
                return fail(BackupResult::Failed);
        }
        if (fsync(to.get()) != 0)
            return fail(BackupResult::Failed);
    }

    // The whole copy takes the name, and only a free one; as a backup it is
    // no working file any more.
    AtPath temp = AtOf(tempName.c_str());
    if (linkat(temp.dir, temp.name, target.dir, target.name, 0) != 0) {
        if (errno == EEXIST)
            return fail(BackupResult::Taken);
        if (renameat2(temp.dir, temp.name, target.dir, target.name, RENAME_NOREPLACE) != 0)
            return fail(errno == EEXIST ? BackupResult::Taken : BackupResult::Failed);
    } else {
        unlinkName(tempName);
    }
    fremovexattr(to.get(), kWorkAttribute);
    struct stat after;
    if (fstat(from.get(), &after) != 0 || !SameContentMarks(after, *expected)) {
        unlinkat(target.dir, target.name, 0);
        return BackupResult::Changed;
    }
    if (!FlushFolderOf(backupPath)) {
        unlinkat(target.dir, target.name, 0);
        return BackupResult::Failed;
    }
    return BackupResult::Done;
}
