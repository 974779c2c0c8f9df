// The Win32 file backend against the file system's own rules, under Wine
// (or Windows): sharing, creation on open, attributes, copies, lengths,
// mapped views, owners and ACLs, backslash paths and Shift-JIS names.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/system/files.h"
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

// A handle of the test's own, as another program would hold the file.
struct OtherProgram {
    HANDLE handle;
    explicit OtherProgram(const std::string &path, DWORD share = 0)
        : handle(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~OtherProgram() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

std::string SidText(PSID sid) {
    char *text = nullptr;
    if (!sid || !ConvertSidToStringSidA(sid, &text))
        return "(none)";
    std::string found = text;
    LocalFree(text);
    return found;
}

std::string OurUser() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "(none)";
    DWORD user[64], size = 0;
    bool ok = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    CloseHandle(token);
    return ok ? SidText(reinterpret_cast<TOKEN_USER *>(user)->User.Sid) : "(none)";
}

std::string OwnerOf(const std::string &path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &security) != ERROR_SUCCESS)
        return "(unknown)";
    std::string text = SidText(owner);
    LocalFree(security);
    return text;
}

// The file's ACL as text, to compare two files' ACLs.
std::string AclOf(const std::string &path) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &security) != ERROR_SUCCESS)
        return "(unknown)";
    char *text = nullptr;
    std::string found = ConvertSecurityDescriptorToStringSecurityDescriptorA(
                            security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)
                            ? text
                            : "(unknown)";
    LocalFree(text);
    LocalFree(security);
    return found;
}

// Whom but this user the file's ACL lets in at all. SYSTEM does not count:
// Wine puts it in every ACL it derives from the Unix permissions.
std::vector<std::string> OthersAllowed(const std::string &path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &security) != ERROR_SUCCESS)
        return {"(unknown)"};
    std::vector<std::string> others;
    if (!acl)
        others.push_back("everyone (no ACL)");
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void **>(&ace)) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        std::string who = SidText(&ace->SidStart);
        if (who != OurUser() && who != "S-1-5-18")
            others.push_back(who);
    }
    LocalFree(security);
    return others;
}

// The names in a folder, sorted, read as the program reads them (in the
// ANSI code page).
std::vector<std::string> NamesIn(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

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

class Win32Files : public ::testing::Test {
protected:
    TempDir dir;

    // Windows refuses to write a read-only file. Wine leaves that to the
    // Unix permissions, which do not stop root (CI runs as root), so there
    // the refusal cannot be seen.
    bool ReadOnlyIsEnforced() {
        std::string probe = dir.write("probe.txt", "");
        SetReadOnly(probe, true);
        HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return h == INVALID_HANDLE_VALUE;
    }
};

TEST_F(Win32Files, AttributesReportReadOnlyFoldersAndMissingPaths) {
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
}

TEST_F(Win32Files, OpenForReadCreatesAMissingFileEmpty) {
    std::string path = dir.file("new.txt");
    {
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(SizeOf(file.file), 0u);
        EXPECT_EQ(ReadAll(file.file), "");
    }
    EXPECT_EQ(ReadBytes(path), "");
}

TEST_F(Win32Files, OpenForReadFailsForFoldersAndMissingFolders) {
    std::string folder = dir.mkdir("folder");
    EXPECT_EQ(ops.openForRead(folder.c_str()), nullptr);
    std::string inMissing = dir.file("nowhere\\new.txt");
    EXPECT_EQ(ops.openForRead(inMissing.c_str()), nullptr);
    unsigned a;
    EXPECT_EQ(ops.attributes(dir.file("nowhere").c_str(), &a), 0);
}

TEST_F(Win32Files, ReadOnlyFileOpensForReadingOnly) {
    std::string path = dir.write("locked.txt", "kept");
    SetReadOnly(path, true);
    {
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(ReadAll(file.file), "kept");
    }
    if (!ReadOnlyIsEnforced())
        GTEST_SKIP() << "read-only files are writable here (Wine run as root)";
    EXPECT_EQ(ops.openForWrite(path.c_str()), nullptr);
}

TEST_F(Win32Files, NoSharingEitherWay) {
    std::string path = dir.write("shared.txt", "abc");
    {
        // Held by another program, even one that shares it fully: our
        // opens ask for no sharing, so they fail.
        OtherProgram other(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ops.openForRead(path.c_str()), nullptr);
        EXPECT_EQ(ops.openForWrite(path.c_str()), nullptr);
    }
    {
        OtherProgram other(path);
        ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(ops.openForRead(path.c_str()), nullptr);
    }
    {
        // Held by us: no other program gets in, not even to share it.
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        OtherProgram reader(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(reader.handle, INVALID_HANDLE_VALUE);
    }
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        OtherProgram reader(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        EXPECT_EQ(reader.handle, INVALID_HANDLE_VALUE);
    }
    // Every handle is gone again.
    Held again(ops.openForRead(path.c_str()));
    EXPECT_NE(again.file, nullptr);
}

// More than one piece of the backend's reads (16 MiB), in one call; the
// pattern's period does not divide a piece, so a piece out of place shows.
TEST_F(Win32Files, ReadDeliversTheWholeFileAndStopsAtItsEnd) {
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

TEST_F(Win32Files, OpenForWriteKeepsTheLengthAndNeedsAnExistingFile) {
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
    unsigned a;
    EXPECT_EQ(ops.attributes(missing.c_str(), &a), 0);
}

TEST_F(Win32Files, WriteAtAnOffsetAndPastTheEnd) {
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

TEST_F(Win32Files, SetLengthExtendsWithZerosAndCuts) {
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
TEST_F(Win32Files, SizeOfFourGibibytesAndMore) {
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

// The view shows the whole content and leaves the read position alone;
// once it is given back and the file closed, the file opens again.
TEST_F(Win32Files, MapForReadShowsTheContentAndLeavesThePosition) {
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
    Held again(ops.openForWrite(path.c_str()));
    EXPECT_NE(again.file, nullptr) << "the file is still held";

    // An empty file has nothing to map; the caller reads it instead.
    std::string empty = dir.write("empty.txt", "");
    Held file(ops.openForRead(empty.c_str()));
    ASSERT_NE(file.file, nullptr);
    const void *view = nullptr;
    EXPECT_EQ(ops.mapForRead(file.file, 0, &view), 0);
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

// A backup copy is made whole under a free name, never over one that is
// taken, and not of a file that changed since it was read.
TEST_F(Win32Files, BackupCopies) {
    std::string from = dir.write("from.txt", "old content");
    FileStamp stamp = StampOfFile(from);
    std::string backup = dir.file("from.txt.bac");
    ASSERT_EQ(ops.copyBackup(from.c_str(), backup.c_str(), &stamp), BACKUP_DONE);
    EXPECT_EQ(ReadBytes(backup), "old content");
    EXPECT_EQ(AclOf(backup), AclOf(from));
    EXPECT_EQ(ops.copyBackup(from.c_str(), backup.c_str(), &stamp), BACKUP_TAKEN);
    EXPECT_EQ(ReadBytes(backup), "old content");

    WriteBytes(from, "changed since");
    std::string other = dir.file("from.txt.bac2");
    EXPECT_EQ(ops.copyBackup(from.c_str(), other.c_str(), &stamp), BACKUP_CHANGED);
    EXPECT_FALSE(FileExists(other));
    EXPECT_EQ(ops.copyBackup(dir.file("missing.txt").c_str(), other.c_str(), &stamp),
              BACKUP_CHANGED);
    // Nothing is left beside them.
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"from.txt", "from.txt.bac"}));
}

// The new file takes the old one's place with its attributes and ACL, and
// the old one becomes the backup; a file changed since it was read, a
// taken backup name and a second hard link each stop it before anything
// is done. Until then the new file is ours alone.
TEST_F(Win32Files, ReplaceTakesTheOldFilesPlace) {
    std::string path = dir.write("file.txt", "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::string acl = AclOf(path), owner = OwnerOf(path);
    ASSERT_NE(OthersAllowed(path), std::vector<std::string>{}) << "no ACL to tell from ours";
    FileStamp stamp = StampOfFile(path);
    char temp[MAX_PATH];
    int why = 0;
    FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OthersAllowed(temp), std::vector<std::string>{});
    WriteAt(file, 0, "new content");
    EXPECT_EQ(ops.flush(file), 1);
    EXPECT_EQ(ops.close(file), 1);

    std::string backup = dir.file("file.txt.bac");
    WriteBytes(backup, "taken");
    EXPECT_EQ(ops.replace(temp, path.c_str(), &stamp, backup.c_str()), REPLACE_BACKUP_TAKEN);
    EXPECT_EQ(ReadBytes(path), "old");
    FileStamp changed = stamp;
    changed.modified += 1;
    EXPECT_EQ(ops.replace(temp, path.c_str(), &changed, nullptr), REPLACE_CHANGED);
    EXPECT_EQ(ReadBytes(path), "old");

    std::string backup2 = dir.file("file.txt.bac2");
    ASSERT_EQ(ops.replace(temp, path.c_str(), &stamp, backup2.c_str()), REPLACE_DONE);
    EXPECT_EQ(ReadBytes(path), "new content");
    EXPECT_EQ(ReadBytes(backup2), "old");
    EXPECT_EQ(ReadBytes(backup), "taken");
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(AclOf(path), acl);
    EXPECT_EQ(OwnerOf(path), owner);
    EXPECT_EQ(GetFileAttributesA(temp), INVALID_FILE_ATTRIBUTES);

    std::string linked = dir.file("linked.txt");
    if (CreateHardLinkA(linked.c_str(), path.c_str(), nullptr)) {
        EXPECT_EQ(ops.createTemp(path.c_str(), temp, sizeof temp, &why), nullptr);
        EXPECT_EQ(why, TEMP_IN_PLACE);
    }
}

// Our journals: made for this user alone, never over a name that is taken,
// and trusted back only as a plain file of one name. A backup to put back
// is opened the same way, whoever owns it (MadeOutside below).
TEST_F(Win32Files, PrivateFilesAndFilesOfOneName) {
    std::string journal = dir.file("file.txt.sivrane-undo");
    {
        Held file(ops.createNew(journal.c_str()));
        ASSERT_NE(file.file, nullptr);
        WriteAt(file.file, 0, "old content");
        EXPECT_EQ(ops.createNew(journal.c_str()), nullptr);
    }
    EXPECT_EQ(OthersAllowed(journal), std::vector<std::string>{});
    {
        Held file(ops.openPrivate(journal.c_str()));
        ASSERT_NE(file.file, nullptr);
        EXPECT_EQ(ReadAll(file.file), "old content");
    }
    std::string plain = dir.write("plain.txt", "plain");
    Held single(ops.openSingle(plain.c_str()));
    EXPECT_NE(single.file, nullptr);

    // What opens as a folder is refused by what it is, not by its name.
    std::string folder = dir.mkdir("folder.sivrane-undo");
    EXPECT_EQ(ops.createNew(folder.c_str()), nullptr);
    EXPECT_EQ(ops.openPrivate(folder.c_str()), nullptr);
    EXPECT_EQ(ops.openSingle(folder.c_str()), nullptr);

    std::string second = dir.file("second name");
    ASSERT_TRUE(CreateHardLinkA(second.c_str(), journal.c_str(), nullptr));
    EXPECT_EQ(ops.openPrivate(journal.c_str()), nullptr);
    EXPECT_EQ(ops.openSingle(journal.c_str()), nullptr);
}

// The folder of a file is put on the disk; a folder that is not there is an
// error, not a flush that cannot be done here.
TEST_F(Win32Files, FlushFolder) {
    EXPECT_EQ(ops.flushFolder(dir.write("file.txt", "x").c_str()), 1);
    EXPECT_EQ(ops.flushFolder(dir.file("nowhere\\file.txt").c_str()), 0);
}

// A FIFO's like: a device or a pipe is no file to work on.
TEST_F(Win32Files, DevicesAreRefused) {
    EXPECT_EQ(ops.openForRead("NUL"), nullptr);
    EXPECT_EQ(ops.openForWrite("NUL"), nullptr);
}

TEST_F(Win32Files, BackslashPathsInNestedFolders) {
    dir.mkdir("a");
    dir.mkdir("a\\b");
    std::string path = dir.path() + "\\a\\b\\file.txt";
    ASSERT_NE(path.find('\\'), std::string::npos);
    {
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
    }
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        WriteAt(file.file, 0, "deep");
    }
    std::string copy = dir.path() + "\\a\\file.txt.bac";
    FileStamp stamp = StampOfFile(path);
    ASSERT_EQ(ops.copyBackup(path.c_str(), copy.c_str(), &stamp), BACKUP_DONE);
    EXPECT_EQ(ReadBytes(dir.path() + "\\a\\b\\..\\file.txt.bac"), "deep");
    unsigned a = 0;
    ASSERT_EQ(ops.attributes((dir.path() + "\\a\\b").c_str(), &a), 1);
    EXPECT_NE(a & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

std::wstring Wide(const std::string &ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Names in Shift-JIS, among them characters whose second byte is 0x5C, the
// backslash ("ソ", "表"): the file system must see the characters the
// user typed, which the wide names (compiled as UTF-16) confirm.
TEST_F(Win32Files, ShiftJisNames) {
    const char folderName[] = "日本語フォルダ";
    const char fileName[] = "表示ソ.txt";
    ASSERT_EQ(strlen(fileName), 10u) << "the build's texts are not Shift-JIS";
    ASSERT_EQ(static_cast<unsigned char>(fileName[1]), 0x5Cu);
    ASSERT_EQ(static_cast<unsigned char>(fileName[5]), 0x5Cu);
    ASSERT_EQ(GetACP(), 932u) << "run Wine with LANG=ja_JP.UTF-8";

    std::string folder = dir.path() + "\\" + folderName;
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string path = folder + "\\" + fileName;
    {
        Held file(ops.openForRead(path.c_str()));
        ASSERT_NE(file.file, nullptr);
    }
    {
        Held file(ops.openForWrite(path.c_str()));
        ASSERT_NE(file.file, nullptr);
        WriteAt(file.file, 0, "日本語の本文");
    }
    std::string backup = path + ".bac";
    FileStamp stamp = StampOfFile(path);
    ASSERT_EQ(ops.copyBackup(path.c_str(), backup.c_str(), &stamp), BACKUP_DONE);
    EXPECT_EQ(ReadBytes(backup), "日本語の本文");

    unsigned a = 0;
    ASSERT_EQ(ops.attributes(path.c_str(), &a), 1);
    EXPECT_EQ(a & FILE_ATTRIBUTE_DIRECTORY, 0u);
    ASSERT_EQ(ops.attributes(folder.c_str(), &a), 1);
    EXPECT_NE(a & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // The folder holds exactly the two names, as characters.
    std::wstring wideFolder = Wide(dir.path()) + L"\\日本語フォルダ";
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wideFolder + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"表示ソ.txt", L"表示ソ.txt.bac"}));
}

// A name too long for the usual new file beside it gets a short one in the
// same folder; the folder is found as characters, so a name ending in ソ
// (0x83 0x5C) is not cut at its second byte.
TEST_F(Win32Files, LongNamesEndingInADoubleByteBackslash) {
    ASSERT_EQ(GetACP(), 932u) << "run Wine with LANG=ja_JP.UTF-8";
    size_t room = MAX_PATH - 10 - dir.path().size() - 1 - strlen("ソ");
    std::string name = std::string(room, 'a') + "ソ";
    std::string path = dir.write(name, "old");
    ASSERT_GE(path.size() + strlen(".sivrane-new-000000"), static_cast<size_t>(MAX_PATH));
    FileStamp stamp = StampOfFile(path);
    char temp[MAX_PATH];
    int why = 0;
    FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
    ASSERT_NE(file, nullptr) << why;
    EXPECT_EQ(std::string(temp).rfind(dir.path() + "\\~sivrane.sivrane-new-", 0), 0u) << temp;
    WriteAt(file, 0, "new");
    EXPECT_EQ(ops.close(file), 1);
    ASSERT_EQ(ops.replace(temp, path.c_str(), &stamp, nullptr), REPLACE_DONE);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(ops.flushFolder(path.c_str()), 1);

    std::string backupName = std::string(room, 'b') + "ソ";
    std::string backup = dir.file(backupName);
    stamp = StampOfFile(path);
    ASSERT_EQ(ops.copyBackup(path.c_str(), backup.c_str(), &stamp), BACKUP_DONE);
    EXPECT_EQ(ReadBytes(backup), "new");
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{name, backupName}));
}

// Files no Win32 call makes under Wine (another user's file; POSIX
// symbolic links: Wine's CreateSymbolicLink makes nothing), put in a
// folder by made-outside.sh, which names it in SIVRANE_MADE_OUTSIDE.
class MadeOutside : public ::testing::Test {
protected:
    std::string folder;
    void SetUp() override {
        const char *made = getenv("SIVRANE_MADE_OUTSIDE");
        if (!made)
            GTEST_SKIP() << "run through tests/wine/made-outside.sh";
        folder = made;
        ASSERT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
    }
    std::string file(const char *name) const { return folder + "\\" + name; }

    // A new file of ours, written and closed, to put in another's place.
    std::string NewFile(const char *name) {
        std::string path = file(name);
        WriteBytes(path, "mine");
        char temp[MAX_PATH];
        int why = 0;
        FileHandle made = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
        EXPECT_NE(made, nullptr);
        if (!made)
            return "";
        WriteAt(made, 0, "new content");
        EXPECT_EQ(ops.close(made), 1);
        return temp;
    }
};

// theirs.txt belongs to another user. It is never taken for a journal of
// ours, but it is a backup that can be put back; a new file stands for it
// only with its owner, which Wine never gives (it takes the owner from the
// Unix one), so there it is written in place.
TEST_F(MadeOutside, FilesOfAnotherUser) {
    std::string theirs = file("theirs.txt");
    std::string owner = OwnerOf(theirs);
    ASSERT_NE(owner, OurUser());
    {
        Held journal(ops.openPrivate(theirs.c_str()));
        EXPECT_EQ(journal.file, nullptr);
    }
    {
        Held backup(ops.openSingle(theirs.c_str()));
        ASSERT_NE(backup.file, nullptr);
        EXPECT_EQ(ReadAll(backup.file), "theirs\n");
    }

    char temp[MAX_PATH];
    int why = 0;
    FileHandle made = ops.createTemp(theirs.c_str(), temp, sizeof temp, &why);
    if (made) {
        EXPECT_EQ(OwnerOf(temp), owner);
        ops.close(made);
        ops.remove(temp);
    } else {
        EXPECT_EQ(why, TEMP_IN_PLACE);
    }

    std::string mine = NewFile("mine.txt");
    ASSERT_NE(mine, "");
    FileStamp stamp = StampOfFile(theirs);
    int result = ops.replace(mine.c_str(), theirs.c_str(), &stamp, nullptr);
    if (result == REPLACE_DONE) {
        EXPECT_EQ(OwnerOf(theirs), owner);
    } else {
        EXPECT_EQ(result, REPLACE_IN_PLACE);
        EXPECT_EQ(ReadBytes(theirs), "theirs\n");
        EXPECT_EQ(ReadBytes(mine), "new content");
        ops.remove(mine.c_str());
    }
}

// dangling.txt leads to a missing file, which no exclusive creation may
// make (Wine refuses them by itself; on NTFS it takes
// FILE_FLAG_OPEN_REPARSE_POINT). far.txt leads to a file whose full name
// is too long for the ANSI calls: the link itself must not be replaced.
TEST_F(MadeOutside, PosixLinks) {
    std::string dangling = file("dangling.txt");
    std::string missing = file("missing.txt");
    EXPECT_EQ(ops.createNew(dangling.c_str()), nullptr);
    EXPECT_EQ(ops.openForRead(dangling.c_str()), nullptr);
    EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);

    std::string distant = file("far.txt");
    ASSERT_EQ(ReadBytes(distant), "far");
    char temp[MAX_PATH];
    int why = 0;
    FileHandle made = ops.createTemp(distant.c_str(), temp, sizeof temp, &why);
    if (made) {
        ops.close(made);
        ops.remove(temp);
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(why, TEMP_FAILED);

    std::string mine = NewFile("mine.txt");
    ASSERT_NE(mine, "");
    FileStamp stamp = StampOfFile(distant);
    EXPECT_EQ(ops.replace(mine.c_str(), distant.c_str(), &stamp, nullptr), REPLACE_FAILED);
    EXPECT_EQ(ReadBytes(distant), "far");
    ops.remove(mine.c_str());
}

} // namespace
