// What every file backend promises (files.h), run against the backend of
// the build: POSIX on Linux, Win32 under Wine (or on Windows). What only
// one backend does is tested beside it (posix_files_test.cpp,
// tests/wine/win32_files_test.cpp).
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/system/errors.h"
#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "processing/swap.h"
#include "tests/testkit/faults.h"
#include "tests/testkit/tempdir.h"

namespace {

const FileOps &ops = g_nativeFileOps;

// Closes the handle at the end of the test, also when an assertion fails.
struct Held {
    FileHandle file;
    explicit Held(FileHandle f) : file(f) {}
    ~Held() {
        if (file)
            ops.close(file);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

uint64_t SizeOf(FileHandle file) {
    uint64_t size = 12345;
    EXPECT_EQ(ops.size(file, &size), 1);
    return size;
}

std::string ReadAll(FileHandle file, uint32_t room = 1 << 16) {
    std::string buffer(room, '\0');
    uint32_t got = 0;
    EXPECT_EQ(ops.read(file, buffer.data(), room, &got), 1);
    buffer.resize(got);
    return buffer;
}

void WriteAt(FileHandle file, uint64_t offset, const std::string &bytes) {
    uint32_t written = 0;
    ASSERT_EQ(ops.writeAt(file, offset, bytes.data(), static_cast<uint32_t>(bytes.size()),
                          &written),
              1);
    ASSERT_EQ(written, bytes.size());
}

FileStamp StampOfFile(const std::string &path) {
    FileStamp stamp = {};
    Held file(ops.openForRead(path.c_str()));
    EXPECT_NE(file.file, nullptr);
    if (file.file) {
        EXPECT_EQ(ops.stamp(file.file, &stamp), 1);
    }
    return stamp;
}

bool HardLink(const std::string &existing, const std::string &name) {
    std::error_code error;
    std::filesystem::create_hard_link(ToFilesystemPath(existing), ToFilesystemPath(name), error);
    return !error;
}

// A new file from createTemp beside `path` (its name into `temp`), holding
// `content`, flushed when asked, and closed; false when none was made.
bool NewFileBeside(const std::string &path, const std::string &content, bool flush, char *temp,
                   size_t tempSize) {
    TempResult why = TempResult::Failed;
    FileHandle file = ops.createTemp(path.c_str(), temp, tempSize, &why);
    EXPECT_NE(file, nullptr) << static_cast<int>(why);
    if (!file)
        return false;
    WriteAt(file, 0, content);
    if (flush) {
        EXPECT_EQ(ops.flush(file), 1);
    }
    EXPECT_EQ(ops.close(file), 1);
    return true;
}

// A table with an entry left out builds with a null there (and a call
// through it crashes far from the cause): every entry of the backend's
// table and of the tests' wrapper must be set.
TEST(FileOpsTable, EveryEntryIsSet) {
    using Entry = void (*)();
    static_assert(sizeof(FileOps) % sizeof(Entry) == 0, "FileOps holds only functions");
    const size_t count = sizeof(FileOps) / sizeof(Entry);
    FileFaults wrapped; // puts the wrapper in g_fileOps while it lives
    const struct {
        const char *name;
        const FileOps *table;
    } tables[] = {{"the backend's", &g_nativeFileOps}, {"the tests' wrapper", g_fileOps}};
    ASSERT_NE(tables[1].table, tables[0].table);
    for (const auto &t : tables) {
        Entry entries[count];
        memcpy(entries, t.table, sizeof entries);
        for (size_t i = 0; i < count; ++i)
            EXPECT_NE(entries[i], nullptr) << t.name << " table: entry " << i << " of " << count;
    }
}

class FileOpsContract : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileOpsContract, AttributesReportReadOnlyFoldersAndMissingPaths) {
    std::string file = dir.write("plain.txt", "x");
    std::string locked = dir.write("locked.txt", "x");
    SetReadOnly(locked, true);
    std::string folder = dir.mkdir("folder");

    unsigned a = 0;
    ASSERT_EQ(ops.attributes(file.c_str(), &a), 1);
    EXPECT_EQ(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), 0u);
    ASSERT_EQ(ops.attributes(locked.c_str(), &a), 1);
    EXPECT_NE(a & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_EQ(ops.attributes(folder.c_str(), &a), 1);
    EXPECT_NE(a & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(a & FILE_ATTRIBUTE_READONLY, 0u);

    EXPECT_EQ(ops.attributes(dir.file("missing.txt").c_str(), &a), 0);
    EXPECT_EQ(ops.attributes("", &a), 0);
    EXPECT_EQ(ops.nameTaken(file.c_str()), 1);
    EXPECT_EQ(ops.nameTaken(folder.c_str()), 1);
    EXPECT_EQ(ops.nameTaken(dir.file("missing.txt").c_str()), 0);
}

TEST_F(FileOpsContract, OpenForReadMakesAMissingFileEmptyButNoFolder) {
    std::string path = dir.file("new.txt");
    {
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(SizeOf(file.file), 0u);
        EXPECT_EQ(ReadAll(file.file), "");
    }
    EXPECT_EQ(ReadBytes(path), "");

    std::string folder = dir.mkdir("folder");
    EXPECT_EQ(ops.openForRead(folder.c_str()), nullptr);
    EXPECT_EQ(ops.openForWrite(folder.c_str()), nullptr);
    std::string inMissing = dir.file("nowhere/new.txt");
    EXPECT_EQ(ops.openForRead(inMissing.c_str()), nullptr);
    EXPECT_EQ(ops.nameTaken(dir.file("nowhere").c_str()), 0);
}

TEST_F(FileOpsContract, AReadOnlyFileOpensForReading) {
    std::string path = dir.write("locked.txt", "kept");
    SetReadOnly(path, true);
    Held file(ops.openForRead(path.c_str()));
    ASSERT_NE(file.file, nullptr);
    EXPECT_EQ(ReadAll(file.file), "kept");
}

// More than one piece of the Win32 backend's reads (16 MiB), in one call;
// the pattern's period does not divide a piece, so a piece out of place
// shows.
TEST_F(FileOpsContract, ReadDeliversTheWholeFileAndStopsAtItsEnd) {
    std::string content((33u << 20) + 70000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    content[100] = '\0'; // a NUL byte is content like any other
    std::string path = dir.write("big.txt", content);
    Held file(ops.openForRead(path.c_str()));
    ASSERT_NE(file.file, nullptr);
    EXPECT_EQ(SizeOf(file.file), content.size());
    std::string got = ReadAll(file.file, static_cast<uint32_t>(content.size()) + 10);
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
    // At the end a further read delivers nothing and is no error.
    EXPECT_EQ(ReadAll(file.file, 10), "");
}

TEST_F(FileOpsContract, OpenForWriteKeepsTheLengthAndNeedsAnExistingFile) {
    std::string path = dir.write("keep.txt", "abcdef");
    {
        // Opened for writing, and for reading the old content back.
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(SizeOf(file.file), 6u);
        EXPECT_EQ(ReadAll(file.file), "abcdef");
    }
    EXPECT_EQ(ReadBytes(path), "abcdef");

    std::string missing = dir.file("missing.txt");
    EXPECT_EQ(ops.openForWrite(missing.c_str()), nullptr);
    EXPECT_EQ(ops.nameTaken(missing.c_str()), 0);
}

TEST_F(FileOpsContract, WriteAtAnOffsetAndPastTheEnd) {
    std::string path = dir.write("w.txt", "abcdef");
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        WriteAt(file.file, 2, "XY");
        WriteAt(file.file, 0, "1");
        WriteAt(file.file, 8, "Z"); // the gap reads as zero bytes
        EXPECT_EQ(SizeOf(file.file), 9u);
        uint32_t written = 0;
        EXPECT_EQ(ops.writeAt(file.file, 3, "", 0, &written), 1);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_EQ(ReadBytes(path), std::string("1bXYef\0\0Z", 9));

    Held reading(ops.openForRead(path.c_str()));
    ASSERT_NE(reading.file, nullptr);
    uint32_t written = 5;
    EXPECT_EQ(ops.writeAt(reading.file, 0, "q", 1, &written), 0) << "opened for reading only";
    EXPECT_EQ(written, 0u);
}

TEST_F(FileOpsContract, SetLengthExtendsWithZerosAndCuts) {
    std::string path = dir.write("len.txt", "abcdef");
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        ASSERT_EQ(ops.setLength(file.file, 10), 1);
        EXPECT_EQ(SizeOf(file.file), 10u);
    }
    EXPECT_EQ(ReadBytes(path), std::string("abcdef\0\0\0\0", 10));
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        ASSERT_EQ(ops.setLength(file.file, 3), 1);
        // The write position does not matter to later writes at offsets.
        WriteAt(file.file, 3, "!");
    }
    EXPECT_EQ(ReadBytes(path), "abc!");
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        ASSERT_EQ(ops.setLength(file.file, 0), 1);
    }
    EXPECT_EQ(ReadBytes(path), "");
}

// A file of 4 GiB or more must show its whole size, never the low 32 bits.
// The file is sparse: only its length is set.
TEST_F(FileOpsContract, SizeOfFourGibibytesAndMore) {
    std::string path = dir.write("huge.bin", "");
    Held file(ops.openForWrite(path.c_str()));
    ASSERT_NE(file.file, nullptr);
    const uint64_t sizes[] = {0xFFFFFFFFull, 0x100000000ull, 0x100000005ull};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(ops.setLength(file.file, size), 1);
        EXPECT_EQ(SizeOf(file.file), size);
    }
    WriteAt(file.file, 0x100000000ull, "end");
    EXPECT_EQ(SizeOf(file.file), 0x100000005ull);
    ASSERT_EQ(ops.setLength(file.file, 0), 1);
}

// The view shows the whole content and leaves the read position alone.
TEST_F(FileOpsContract, MapForReadShowsTheContentAndLeavesThePosition) {
    std::string content = "first line\r\n<cut>x</cut>";
    std::string path = dir.write("mapped.txt", content);
    {
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(ReadAll(file.file, 5), "first");
        const void *view = nullptr;
        ASSERT_EQ(ops.mapForRead(file.file, content.size(), &view), 1);
        ASSERT_NE(view, nullptr);
        auto look = [](const char *text, size_t length, void *context) {
            return std::string(text, length) == *static_cast<std::string *>(context) ? 1 : 0;
        };
        EXPECT_EQ(LookAtView(view, content.size(), look, &content), 1);
        ops.unmap(view, content.size());
        EXPECT_EQ(ReadAll(file.file), content.substr(5));
    }
    // Once the view is given back and the file closed, it opens again
    // (on Windows, where a file held keeps every other open out).
    Held again(ops.openForWrite(path.c_str()));
    EXPECT_NE(again.file, nullptr) << "the file is still held";

    // An empty file has nothing to map; the caller reads it instead.
    std::string empty = dir.write("empty.txt", "");
    Held file(ops.openForRead(empty.c_str()));
    ASSERT_NE(file.file, nullptr);
    const void *view = nullptr;
    EXPECT_EQ(ops.mapForRead(file.file, 0, &view), 0);
}

// A backup copy is made whole under a free name, never over one that is
// taken, and not of a file that changed since it was read.
TEST_F(FileOpsContract, BackupCopies) {
    std::string from = dir.write("from.txt", "old content");
    FileStamp stamp = StampOfFile(from);
    std::string backup = dir.file("from.txt.bac");
    ASSERT_EQ(ops.copyBackup(from.c_str(), backup.c_str(), &stamp), BackupResult::Done);
    EXPECT_EQ(ReadBytes(backup), "old content");
    EXPECT_EQ(ops.copyBackup(from.c_str(), backup.c_str(), &stamp), BackupResult::Taken);
    EXPECT_EQ(ReadBytes(backup), "old content");

    WriteBytes(from, "changed since");
    std::string other = dir.file("from.txt.bac2");
    EXPECT_EQ(ops.copyBackup(from.c_str(), other.c_str(), &stamp), BackupResult::Changed);
    EXPECT_FALSE(FileExists(other));
    EXPECT_EQ(ops.copyBackup(dir.file("missing.txt").c_str(), other.c_str(), &stamp),
              BackupResult::Changed);
    // Nothing is left beside them.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"from.txt", "from.txt.bac"}));
}

// The new file takes the old one's place and the old one becomes the
// backup; a file changed since it was read and a taken backup name each
// stop it with nothing done, and a file of two names gets no new file at
// all (it is written in place).
TEST_F(FileOpsContract, ReplaceTakesTheOldFilesPlace) {
    std::string path = dir.write("file.txt", "old");
    FileStamp stamp = StampOfFile(path);
    char temp[PATH_BUFFER];
    ASSERT_TRUE(NewFileBeside(path, "new content", true, temp, sizeof temp));

    std::string backup = dir.file("file.txt.bac");
    WriteBytes(backup, "taken");
    EXPECT_EQ(SwapNewFile(&ops, temp, path.c_str(), &stamp, backup.c_str()),
              ReplaceResult::BackupTaken);
    EXPECT_EQ(ReadBytes(path), "old");
    FileStamp changed = stamp;
    changed.modified += 1;
    EXPECT_EQ(SwapNewFile(&ops, temp, path.c_str(), &changed, nullptr), ReplaceResult::Changed);
    EXPECT_EQ(ReadBytes(path), "old");

    std::string backup2 = dir.file("file.txt.bac2");
    ASSERT_EQ(SwapNewFile(&ops, temp, path.c_str(), &stamp, backup2.c_str()), ReplaceResult::Done);
    EXPECT_EQ(ReadBytes(path), "new content");
    EXPECT_EQ(ReadBytes(backup2), "old");
    EXPECT_EQ(ReadBytes(backup), "taken");
    EXPECT_EQ(ops.nameTaken(temp), 0);
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"file.txt", "file.txt.bac", "file.txt.bac2"}));

    ASSERT_TRUE(HardLink(path, dir.file("twin.txt")));
    TempResult why = TempResult::Failed;
    EXPECT_EQ(ops.createTemp(path.c_str(), temp, sizeof temp, &why), nullptr);
    EXPECT_EQ(why, TempResult::InPlace);
}

// In a group, the swap waits for `ready`, called once the backup's name is
// made: when it fails nothing is swapped and the backup's name goes; when
// it succeeds the new file is in place, and the old one is either the
// backup or left for the caller to remove under the new file's name.
TEST_F(FileOpsContract, ReplaceInGroupSwapsOnlyWhenReady) {
    struct Ready {
        int answer;
        std::string backup;
        bool backupThere = false;
        int calls = 0;
        static int Call(void *context) {
            Ready *ready = static_cast<Ready *>(context);
            ++ready->calls;
            ready->backupThere = ready->backup.empty() || ReadBytes(ready->backup) == "old";
            return ready->answer;
        }
    };
    for (bool backup : {false, true}) {
        for (int answer : {0, 1}) {
            SCOPED_TRACE(std::string(backup ? "backup, " : "") + (answer ? "ready" : "not ready"));
            TempDir here;
            std::string path = here.write("file.txt", "old");
            FileStamp stamp = StampOfFile(path);
            char temp[PATH_BUFFER];
            ASSERT_TRUE(NewFileBeside(path, "new", false, temp, sizeof temp));
            Ready ready = {answer, backup ? here.file("file.txt.bac") : ""};
            SwapReady swapReady = {Ready::Call, &ready};
            ReplaceResult result = SwapNewFile(&ops, temp, path.c_str(), &stamp,
                                               backup ? ready.backup.c_str() : nullptr,
                                               &swapReady);
            EXPECT_EQ(ready.calls, 1);
            EXPECT_TRUE(ready.backupThere);
            EXPECT_EQ(result, answer ? ReplaceResult::Done : ReplaceResult::Failed);
            EXPECT_EQ(ReadBytes(path), answer ? "new" : "old");
            if (backup) {
                EXPECT_EQ(ops.nameTaken(ready.backup.c_str()), answer);
            }
            if (answer && ops.nameTaken(temp)) {
                EXPECT_EQ(ReadBytes(temp), "old");
            }
            if (!answer) {
                EXPECT_EQ(ReadBytes(temp), "new"); // the caller's to retry or remove
            }
        }
    }
}

// The steps a swap is made of: a second name only where none is, a move
// over a name or only to a free one, and an exchange of two names where
// the file system has one.
TEST_F(FileOpsContract, TheSwapsStepsOnNames) {
    std::string a = dir.write("a.txt", "a");
    std::string b = dir.write("b.txt", "b");
    std::string c = dir.file("c.txt");
    EXPECT_EQ(ops.linkName(a.c_str(), b.c_str()), NameResult::Taken);
    EXPECT_EQ(ReadBytes(b), "b");
    ASSERT_EQ(ops.linkName(a.c_str(), c.c_str()), NameResult::Done);
    EXPECT_EQ(ReadBytes(c), "a");
    EXPECT_EQ(StampOfFile(a).links, 2u);
    ASSERT_EQ(ops.remove(c.c_str()), 1);

    EXPECT_EQ(ops.moveName(a.c_str(), b.c_str(), 0), 0);
    EXPECT_EQ(ReadBytes(a), "a");
    EXPECT_EQ(ReadBytes(b), "b");
    ASSERT_EQ(ops.moveName(a.c_str(), c.c_str(), 0), 1);
    EXPECT_EQ(ops.nameTaken(a.c_str()), 0);
    ASSERT_EQ(ops.moveName(c.c_str(), b.c_str(), 1), 1);
    EXPECT_EQ(ReadBytes(b), "a");
    EXPECT_EQ(ops.nameTaken(c.c_str()), 0);

    std::string d = dir.write("d.txt", "d");
    NameResult exchanged = ops.exchangeNames(b.c_str(), d.c_str());
    ASSERT_TRUE(exchanged == NameResult::Done || exchanged == NameResult::Unsupported);
    EXPECT_EQ(ReadBytes(b), exchanged == NameResult::Done ? "d" : "a");
    EXPECT_EQ(ReadBytes(d), exchanged == NameResult::Done ? "a" : "d");
    // Where names are not exchanged, the swap must hold the old file some
    // other way, or say that its names reach the disk in order.
    if (exchanged == NameResult::Unsupported) {
        EXPECT_NE(ops.swapWays() & (SWAP_HOLD | SWAP_NAMES_IN_ORDER), 0u);
    }
}

// Another run takes the backup's name away while the swap is under way:
// where names are exchanged, the old file gets that name back.
TEST_F(FileOpsContract, ABackupNameTakenAwayDuringTheSwapIsGivenBack) {
    std::string x = dir.write("x", "x");
    std::string y = dir.write("y", "y");
    bool exchanges = ops.exchangeNames(x.c_str(), y.c_str()) == NameResult::Done;
    std::string path = dir.write("file.txt", "old");
    FileStamp stamp = StampOfFile(path);
    char temp[PATH_BUFFER];
    ASSERT_TRUE(NewFileBeside(path, "new", true, temp, sizeof temp));
    std::string backup = dir.file("file.txt.bac");
    bool taken = false;
    ReplaceResult result;
    {
        FileFaults faults;
        faults.before = [&](FileCall call, const std::string &) {
            if (call == CALL_EXCHANGE && !taken) {
                taken = true;
                EXPECT_EQ(ReadBytes(backup), "old");
                std::filesystem::remove(ToFilesystemPath(backup));
            }
        };
        result = SwapNewFile(g_fileOps, temp, path.c_str(), &stamp, backup.c_str());
    }
    EXPECT_TRUE(taken);
    EXPECT_EQ(result, ReplaceResult::Done);
    EXPECT_EQ(ReadBytes(path), "new");
    if (exchanges) {
        EXPECT_EQ(ReadBytes(backup), "old");
        EXPECT_EQ(ops.nameTaken(temp), 0);
    }
}

// A new file's lock outlives the handle it was written through, until the
// swap is over: no other open takes it for a file no one holds (an open
// that locks it, as another run's sweep does, fails), and the swap and the
// group's flushes still reach it by name. Once let go, anyone may.
TEST_F(FileOpsContract, ANewFilesLockLastsThroughItsSwap) {
    std::string path = dir.write("file.txt", "old");
    FileStamp stamp = StampOfFile(path);
    char temp[PATH_BUFFER];
    TempResult why = TempResult::Failed;
    FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
    ASSERT_NE(file, nullptr);
    WriteAt(file, 0, "new content");
    FileHandle held = ops.keepLock(file);
    ASSERT_EQ(ops.close(file), 1);
    if (!held)
        GTEST_SKIP() << "this platform's lock goes with the handle written through";
    auto takenByAnother = [&](const char *name) {
        FileHandle other = ops.openSingle(name);
        bool taken = other && ops.tryLock(other);
        if (other)
            ops.close(other);
        return taken;
    };
    EXPECT_FALSE(takenByAnother(temp));
    const char *content[] = {temp};
    EXPECT_EQ(ops.flushTogether(content, 1, nullptr, 0), 1);
    ASSERT_EQ(SwapNewFile(&ops, temp, path.c_str(), &stamp, nullptr), ReplaceResult::Done);
    EXPECT_FALSE(takenByAnother(path.c_str()));
    const char *names[] = {path.c_str()};
    EXPECT_EQ(ops.flushTogether(nullptr, 0, names, 1), 1);
    ASSERT_EQ(ops.close(held), 1);
    EXPECT_TRUE(takenByAnother(path.c_str()));
    EXPECT_EQ(ReadBytes(path), "new content");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"file.txt"});
}


// Files' content and names go to the disk together; a file that is not
// there is an error.
TEST_F(FileOpsContract, FlushTogether) {
    std::string a = dir.write("a.txt", "a"), b = dir.write("b.txt", "b");
    const char *files[] = {a.c_str()}, *names[] = {a.c_str(), b.c_str()};
    EXPECT_EQ(ops.flushTogether(files, 1, names, 2), 1);
    std::string missing = dir.file("missing.txt");
    const char *none[] = {missing.c_str()};
    EXPECT_EQ(ops.flushTogether(none, 1, names, 2), 0);
    EXPECT_EQ(ops.flushTogether(files, 1, none, 1), 0);
}

// Our journals: never made over a name that is taken, and trusted back
// only as a plain file of one name; a backup to put back is opened the
// same way.
TEST_F(FileOpsContract, PrivateFilesAndFilesOfOneName) {
    std::string journal = dir.file("file.txt.sivrane-undo");
    {
        Held file(ops.createNew(journal.c_str()));
        ASSERT_NE(file.file, nullptr);
        WriteAt(file.file, 0, "old content");
        EXPECT_EQ(ops.createNew(journal.c_str()), nullptr);
    }
    {
        Held file(ops.openPrivate(journal.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(ReadAll(file.file), "old content");
    }
    std::string plain = dir.write("plain.txt", "plain");
    {
        Held single(ops.openSingle(plain.c_str()));
        EXPECT_NE(single.file, nullptr);
    }

    // What opens as a folder is refused by what it is, not by its name.
    std::string folder = dir.mkdir("folder.sivrane-undo");
    EXPECT_EQ(ops.createNew(folder.c_str()), nullptr);
    EXPECT_EQ(ops.openPrivate(folder.c_str()), nullptr);
    EXPECT_EQ(ops.openSingle(folder.c_str()), nullptr);

    std::string second = dir.file("second name");
    ASSERT_TRUE(HardLink(journal, second));
    EXPECT_EQ(ops.openPrivate(journal.c_str()), nullptr);
    EXPECT_EQ(ops.openSingle(journal.c_str()), nullptr);
    // Once the second name has gone, the file is one of one name again.
    ASSERT_EQ(ops.remove(second.c_str()), 1);
    EXPECT_EQ(ops.nameTaken(second.c_str()), 0);
    Held again(ops.openSingle(journal.c_str()));
    EXPECT_NE(again.file, nullptr);
}

// A file a walk found: opened only as the regular file of that identity,
// whatever the count of its names, never created, never through a link;
// shared for a look, or without sharing for the run's read.
TEST_F(FileOpsContract, AFileFoundIsOpenedOnlyAsTheFileFound) {
    std::string path = dir.write("found.txt", "found");
    std::string other = dir.write("other.txt", "other");
    ASSERT_TRUE(HardLink(path, dir.file("twin.txt")));
    FileStamp found = StampOfFile(path), elsewhere = StampOfFile(other);
    {
        Held look(ops.openFound(path.c_str(), nullptr, 0));
        ASSERT_NE(look.file, nullptr);
        EXPECT_EQ(ReadAll(look.file), "found");
    }
    {
        Held read(ops.openFound(path.c_str(), &found, 1));
        ASSERT_NE(read.file, nullptr);
        EXPECT_EQ(ReadAll(read.file), "found");
        EXPECT_EQ(ops.openFound(path.c_str(), &found, 1), nullptr); // not shared
    }
    EXPECT_EQ(ops.openFound(path.c_str(), &elsewhere, 1), nullptr);
    EXPECT_EQ(ops.openFound(dir.mkdir("folder").c_str(), nullptr, 0), nullptr);
    std::string missing = dir.file("missing.txt");
    EXPECT_EQ(ops.openFound(missing.c_str(), nullptr, 1), nullptr);
    EXPECT_EQ(ops.nameTaken(missing.c_str()), 0);
    std::error_code noLinks;
    std::filesystem::create_symlink(ToFilesystemPath(other), ToFilesystemPath(dir.file("link")),
                                    noLinks);
    if (!noLinks) {
        EXPECT_EQ(ops.openFound(dir.file("link").c_str(), nullptr, 0), nullptr);
    }
}

// A run stopped between making a backup as a second name of the file and
// the swap leaves both names on one file; the next run finds that name by
// the stamps, the one of the file and the one of each name, so every name
// of one file must show one identity and the count of its names, and
// another file another identity.
TEST_F(FileOpsContract, EveryNameOfAFileShowsItsIdentity) {
    std::string path = dir.write("file.txt", "content");
    std::string backup = dir.file("file.txt.bac");
    std::string other = dir.write("file.txt.bac2", "content");
    ASSERT_TRUE(HardLink(path, backup));

    FileStamp file = {}, byName = {}, otherName = {}, opened = StampOfFile(path);
    ASSERT_EQ(ops.stampPath(path.c_str(), &file), 1);
    ASSERT_EQ(ops.stampName(backup.c_str(), &byName), 1);
    ASSERT_EQ(ops.stampName(other.c_str(), &otherName), 1);
    EXPECT_EQ(file.links, 2u);
    EXPECT_EQ(byName.links, 2u);
    EXPECT_EQ(opened.links, 2u);
    EXPECT_TRUE(file.device == byName.device && file.inode == byName.inode);
    EXPECT_TRUE(file.device == opened.device && file.inode == opened.inode);
    EXPECT_FALSE(file.device == otherName.device && file.inode == otherName.inode);
    EXPECT_EQ(otherName.links, 1u);

    ASSERT_EQ(ops.remove(backup.c_str()), 1);
    ASSERT_EQ(ops.stampPath(path.c_str(), &file), 1);
    EXPECT_EQ(file.links, 1u);
    EXPECT_EQ(ReadBytes(path), "content");
}

// The folder of a file is put on the disk; a folder that is not there is an
// error, not a flush that cannot be done here.
TEST_F(FileOpsContract, FlushFolder) {
    EXPECT_EQ(ops.flushFolder(dir.write("file.txt", "x").c_str()), 1);
    std::string inMissing = dir.file("nowhere/file.txt");
    EXPECT_EQ(ops.flushFolder(inMissing.c_str()), 0);
}

// A name spelt as the file system spells it comes back as it is, an
// existing file or a missing one; a buffer too small for it is refused
// whole, never filled with a part of the name.
TEST_F(FileOpsContract, RealNameOfANameSpeltAsTheFileSystemSpellsIt) {
    const std::string paths[] = {dir.write("plain.txt", "x"), dir.file("missing.txt"),
                                 dir.write("Mixed Case.Txt", "x")};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        char out[PATH_BUFFER];
        memset(out, 'z', sizeof out);
        ASSERT_EQ(ops.realName(path.c_str(), out, sizeof out), 1);
        EXPECT_EQ(std::string(out), path);
        char small[8];
        EXPECT_EQ(ops.realName(path.c_str(), small, sizeof small), 0);
    }
}

void Listed(const char *name, unsigned kind, void *context) {
    auto *seen = static_cast<std::map<std::string, std::vector<unsigned>> *>(context);
    (*seen)[name].push_back(kind);
}

// A folder's listing gives each name once, without . and .., with what the
// name itself bears: a link is never taken for what it leads to. A folder
// that is not there, or a file, is no folder to list, and the system says
// why.
TEST_F(FileOpsContract, AFolderListsItsNamesAndWhatEachIs) {
    std::map<std::string, std::vector<unsigned>> seen;
    ASSERT_EQ(ops.listFolder(dir.path().c_str(), Listed, &seen), 1);
    EXPECT_TRUE(seen.empty());

    std::string file = dir.write("file.txt", "x");
    dir.write(".hidden", "x");
    std::string sub = dir.mkdir("sub");
    dir.write("sub/inner.txt", "x");
    std::map<std::string, std::vector<unsigned>> expected = {
        {"file.txt", {LISTED_FILE}}, {".hidden", {LISTED_FILE}}, {"sub", {LISTED_FOLDER}}};
    std::error_code noLinks;
    std::filesystem::create_directory_symlink(ToFilesystemPath(sub),
                                              ToFilesystemPath(dir.file("link")), noLinks);
    if (!noLinks)
        expected["link"] = {LISTED_OTHER};
    ASSERT_EQ(ops.listFolder(dir.path().c_str(), Listed, &seen), 1);
    EXPECT_EQ(seen, expected);

    seen.clear();
    ASSERT_EQ(ops.listFolder(sub.c_str(), Listed, &seen), 1);
    EXPECT_EQ(seen, (std::map<std::string, std::vector<unsigned>>{{"inner.txt", {LISTED_FILE}}}));

    for (const std::string &none : {dir.file("missing"), file}) {
        SCOPED_TRACE(none);
        seen.clear();
        ClearSystemError();
        EXPECT_EQ(ops.listFolder(none.c_str(), Listed, &seen), 0);
        EXPECT_TRUE(seen.empty());
        EXPECT_NE(LastSystemError(), "");
    }
}

} // namespace
