// The Win32 file backend against the file system's own rules, under Wine
// (or Windows): sharing, creation on open, attributes, copies, lengths,
// mapped views, owners and ACLs, backslash paths and Shift-JIS names.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "processing/swap.h"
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

    // A new file from createTemp for `path`, written and closed.
    std::string NewFileFor(const std::string &path, const std::string &content) {
        char temp[MAX_PATH];
        TempResult why = TempResult::Failed;
        FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
        std::string name = temp;
        EXPECT_NE(file, nullptr) << static_cast<int>(why);
        if (!file)
            return "";
        WriteAt(file, 0, content);
        EXPECT_EQ(ops.flush(file), 1);
        EXPECT_EQ(ops.close(file), 1);
        return name;
    }
};

// A file's stamp says what Windows itself says of the file, whichever way
// it was had (by path, by name, through a handle) and on each volume: under
// Wine the volume's serial is asked once a volume and the rest from the
// file, so a second file, a second volume and a changed file are checked
// too.
TEST_F(Win32Files, StampsAreWhatWindowsTellsOfTheFile) {
    char tempFolder[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof tempFolder, tempFolder), 0u);
    std::string first = dir.write("first.txt", "one");
    std::string second = dir.write("second.txt", "second file");
    std::string linked = dir.write("linked.txt", "two names");
    ASSERT_TRUE(CreateHardLinkA(dir.file("other name.txt").c_str(), linked.c_str(), nullptr));
    std::string changed = dir.write("changed.txt", "before");
    FileStamp before;
    ASSERT_EQ(ops.stampPath(changed.c_str(), &before), 1);
    Sleep(20);
    dir.write("changed.txt", "after, and longer");
    // Another drive: Wine's Z: is the Unix root, where /tmp is.
    std::string elsewhere = "Z:\\tmp\\sivrane-stamp-" + std::to_string(GetCurrentProcessId());
    HANDLE made = CreateFileA(elsewhere.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);

    for (const std::string &path : {first, second, linked, changed, elsewhere, first}) {
        SCOPED_TRACE(path);
        HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        BY_HANDLE_FILE_INFORMATION info;
        ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
        CloseHandle(handle);
        FileStamp byPath, byName, held;
        ASSERT_EQ(ops.stampPath(path.c_str(), &byPath), 1);
        ASSERT_EQ(ops.stampName(path.c_str(), &byName), 1);
        {
            Held file(ops.openForRead(path.c_str()));
            ASSERT_NE(file.file, nullptr);
            ASSERT_EQ(ops.stamp(file.file, &held), 1);
        }
        for (const FileStamp &stamp : {byPath, byName, held}) {
            EXPECT_EQ(stamp.device, info.dwVolumeSerialNumber);
            EXPECT_EQ(stamp.inode, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
            EXPECT_EQ(stamp.size, uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
            EXPECT_EQ(stamp.links, info.nNumberOfLinks);
            EXPECT_EQ(stamp.modified, int64_t(uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                              info.ftLastWriteTime.dwLowDateTime));
        }
    }
    FileStamp a, b, now, away;
    ASSERT_EQ(ops.stampPath(first.c_str(), &a), 1);
    ASSERT_EQ(ops.stampPath(second.c_str(), &b), 1);
    ASSERT_EQ(ops.stampPath(changed.c_str(), &now), 1);
    ASSERT_EQ(ops.stampPath(elsewhere.c_str(), &away), 1);
    EXPECT_EQ(a.device, b.device);
    EXPECT_NE(a.inode, b.inode);
    EXPECT_EQ(now.inode, before.inode);
    EXPECT_FALSE(SameVersion(now, before));
    EXPECT_EQ(ops.stampPath(linked.c_str(), &a), 1);
    EXPECT_EQ(a.links, 2u);
    DeleteFileA(elsewhere.c_str());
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

FileStamp StampOfFile(const std::string &path) {
    FileStamp stamp = {};
    Held file(ops.openForRead(path.c_str()));
    EXPECT_NE(file.file, nullptr);
    if (file.file) {
        EXPECT_EQ(ops.stamp(file.file, &stamp), 1);
    }
    return stamp;
}

// What only Windows keeps beside the content goes to the new file that
// takes the old one's place: its attributes, ACL and owner. Until then the
// new file is ours alone.
TEST_F(Win32Files, ReplaceKeepsAttributesAclAndOwner) {
    std::string path = dir.write("file.txt", "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::string acl = AclOf(path), owner = OwnerOf(path);
    ASSERT_NE(OthersAllowed(path), std::vector<std::string>{}) << "no ACL to tell from ours";
    FileStamp stamp = StampOfFile(path);
    std::string temp = NewFileFor(path, "new content");
    ASSERT_NE(temp, "");
    EXPECT_EQ(OthersAllowed(temp), std::vector<std::string>{});

    std::string backup = dir.file("file.txt.bac");
    ASSERT_EQ(SwapNewFile(&ops, temp.c_str(), path.c_str(), &stamp, backup.c_str()),
              ReplaceResult::Done);
    EXPECT_EQ(ReadBytes(path), "new content");
    EXPECT_EQ(ReadBytes(backup), "old");
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(AclOf(path), acl);
    EXPECT_EQ(OwnerOf(path), owner);
}

// Read-only is a refusal to be written, even where the folder would let
// the file be replaced, and even under Wine run as root (which leaves it to
// the Unix permissions, and root passes those): a read-only file is not
// opened for writing, gets no new file, and is not replaced by one made
// before it became read-only.
TEST_F(Win32Files, AReadOnlyFileIsNeverWritten) {
    std::string path = dir.write("file.txt", "old");
    std::string temp = NewFileFor(path, "new content");
    ASSERT_NE(temp, "");
    SetReadOnly(path, true);
    FileStamp stamp = StampOfFile(path); // read as it is now
    EXPECT_EQ(ops.openForWrite(path.c_str()), nullptr);
    char other[MAX_PATH];
    TempResult why = TempResult::Failed;
    EXPECT_EQ(ops.createTemp(path.c_str(), other, sizeof other, &why), nullptr);
    EXPECT_EQ(why, TempResult::Failed);
    EXPECT_EQ(SwapNewFile(&ops, temp.c_str(), path.c_str(), &stamp,
                          dir.file("file.txt.bac").c_str()),
              ReplaceResult::Failed);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ReadBytes(temp), "new content") << "the caller's to remove";
    ASSERT_EQ(ops.remove(temp.c_str()), 1);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"file.txt"});
    SetReadOnly(path, false);
    Held writable(ops.openForWrite(path.c_str()));
    EXPECT_NE(writable.file, nullptr);
}

// What only Windows keeps beside the content: a backup copy has the file's
// ACL, and a journal of ours lets nobody else in.
TEST_F(Win32Files, BackupsKeepTheAclAndJournalsArePrivate) {
    std::string from = dir.write("from.txt", "old content");
    FileStamp stamp = StampOfFile(from);
    std::string backup = dir.file("from.txt.bac");
    ASSERT_EQ(ops.copyBackup(from.c_str(), backup.c_str(), &stamp), BackupResult::Done);
    EXPECT_EQ(AclOf(backup), AclOf(from));

    std::string journal = dir.file("from.txt.sivrane-undo");
    Held file(ops.createNew(journal.c_str()));
    ASSERT_NE(file.file, nullptr);
    EXPECT_EQ(OthersAllowed(journal), std::vector<std::string>{});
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
    ASSERT_EQ(ops.copyBackup(path.c_str(), copy.c_str(), &stamp), BackupResult::Done);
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
    ASSERT_EQ(ops.copyBackup(path.c_str(), backup.c_str(), &stamp), BackupResult::Done);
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
    // A backup's working file is named the same way.
    std::string backupName = std::string(room, 'b') + "ソ";
    std::string backup = dir.file(backupName);
    FileStamp stamp = StampOfFile(path);
    ASSERT_EQ(ops.copyBackup(path.c_str(), backup.c_str(), &stamp), BackupResult::Done);
    EXPECT_EQ(ReadBytes(backup), "old");
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{name, backupName}));
    char temp[MAX_PATH];
    TempResult why = TempResult::Failed;
    FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
    ASSERT_NE(file, nullptr) << static_cast<int>(why);
    EXPECT_EQ(std::string(temp).rfind(dir.path() + "\\~sivrane.sivrane-new-", 0), 0u) << temp;
    WriteAt(file, 0, "new");
    EXPECT_EQ(ops.close(file), 1);
    ASSERT_EQ(SwapNewFile(&ops, temp, path.c_str(), &stamp, nullptr), ReplaceResult::Done);
    EXPECT_EQ(ReadBytes(path), "new");
    EXPECT_EQ(ops.flushFolder(path.c_str()), 1);
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{name, backupName}));
}

// The name as the file system keeps it, whatever spelling reached the
// file: our own names (backups, journals) are made from it, so that every
// spelling finds them. A missing file gets the name it would be made with;
// a pattern, or a name with no exact form in the code page, gets none.
TEST_F(Win32Files, RealNameIsTheNameTheFileSystemKeeps) {
    ASSERT_EQ(GetACP(), 932u) << "run Wine with LANG=ja_JP.UTF-8";
    std::string path = dir.write("averylongname.txt", "x");
    std::wstring wideFolder = Wide(dir.path());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wideFolder + L"\\averylongname.txt").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    std::string shortName(found.cAlternateFileName, found.cAlternateFileName +
                                                        wcslen(found.cAlternateFileName));
    ASSERT_NE(shortName, "") << "no 8.3 names here";
    HANDLE accented = CreateFileW((wideFolder + L"\\caf\u00e9 long name.txt").c_str(),
                                  GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(accented, INVALID_HANDLE_VALUE);
    CloseHandle(accented);
    search = FindFirstFileW((wideFolder + L"\\caf\u00e9 long name.txt").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    std::string accentedShort(found.cAlternateFileName,
                              found.cAlternateFileName + wcslen(found.cAlternateFileName));

    const struct {
        std::string given;
        const char *real; // null: refused
    } cases[] = {
        {shortName, "averylongname.txt"},
        {"averylongname.txt.", "averylongname.txt"},
        {"averylongname.txt ", "averylongname.txt"},
        {"averylongname.txt. .", "averylongname.txt"},
        {"AVERYLONGNAME.TXT", "averylongname.txt"},
        {"missing.txt..", "missing.txt"},
        {"a?.txt", nullptr},
        {"*.txt", nullptr},
        {accentedShort, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        char out[MAX_PATH];
        int got = ops.realName(dir.file(c.given).c_str(), out, sizeof out);
        EXPECT_EQ(got, c.real ? 1 : 0);
        if (got && c.real) {
            EXPECT_EQ(std::string(out), dir.file(c.real));
        }
    }
    EXPECT_EQ(NamesIn(dir.path()).size(), 2u) << "nothing made";
}

// The whole name of a file as the file system keeps it, whichever spelling
// reached it: an 8.3 name for its folder, another case, a trailing dot, a
// relative path from its folder. Whether a journal gets a short name is
// told from it, so every spelling must give the same text.
TEST_F(Win32Files, FullRealNameIsOneTextForEverySpelling) {
    ASSERT_EQ(GetACP(), 932u) << "run Wine with LANG=ja_JP.UTF-8";
    std::string folder = dir.mkdir("a long folder name");
    std::string path = dir.write("a long folder name\\averylongname.txt", "x");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(folder).c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    std::string shortFolder(found.cAlternateFileName,
                            found.cAlternateFileName + wcslen(found.cAlternateFileName));
    ASSERT_NE(shortFolder, "") << "no 8.3 names here";
    std::string real;
    ASSERT_TRUE(FullRealName(path, &real));
    std::string realFolder;
    ASSERT_TRUE(FullRealName(folder, &realFolder));
    EXPECT_EQ(real, realFolder + "\\averylongname.txt");

    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(ToFilesystemPath(folder));
    const struct {
        std::string given;
        const char *last; // the last part as the whole name ends; null: refused
    } cases[] = {
        {dir.file(shortFolder + "\\averylongname.txt"), "averylongname.txt"},
        {dir.file("A LONG FOLDER NAME\\AVERYLONGNAME.TXT"), "averylongname.txt"},
        {path + ".", "averylongname.txt"},
        {"averylongname.txt", "averylongname.txt"},
        {"..\\" + shortFolder + "\\averylongname.txt", "averylongname.txt"},
        {"missing.txt", "missing.txt"}, // kept as given
        {"caf\x82\xa0.txt", "caf\x82\xa0.txt"},
        {"half\x82", nullptr}, // a lead byte without its trail byte: no text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        std::string got;
        ASSERT_EQ(FullRealName(c.given, &got), c.last != nullptr);
        if (c.last) {
            EXPECT_EQ(got, realFolder + "\\" + c.last);
        }
    }
    std::filesystem::current_path(before);
}

// A name with no exact form in the code page (é in Shift-JIS) must not
// come out as a look-alike, which may be another file's name (e): it is
// refused, and what it comes out as names no file and makes none.
TEST_F(Win32Files, NamesWithNoFormInTheCodePageAreRefused) {
    ASSERT_EQ(GetACP(), 932u) << "run Wine with LANG=ja_JP.UTF-8";
    dir.write("e.txt", "plain e");
    std::wstring wideFolder = Wide(dir.path());
    HANDLE accented = CreateFileW((wideFolder + L"\\\u00e9.txt").c_str(), GENERIC_WRITE, 0,
                                  nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(accented, INVALID_HANDLE_VALUE);
    CloseHandle(accented);

    std::vector<std::string> exact, refused;
    for (const auto &entry : std::filesystem::directory_iterator(ToFilesystemPath(dir.path()))) {
        std::string name;
        (FromFilesystemPathExactly(entry.path().filename(), &name) ? exact : refused)
            .push_back(name);
    }
    EXPECT_EQ(exact, std::vector<std::string>{"e.txt"});
    ASSERT_EQ(refused, std::vector<std::string>{"?.txt"});
    EXPECT_EQ(FromFilesystemPath(std::filesystem::path(L"\u00e9.txt")), "?.txt");
    std::string japanese;
    EXPECT_TRUE(FromFilesystemPathExactly(std::filesystem::path(L"\u8868\u30bd.txt"), &japanese));
    EXPECT_EQ(japanese, "表ソ.txt");

    // The file operations' own listing gives it the same way.
    std::vector<std::string> listed;
    ASSERT_EQ(ops.listFolder(
                  dir.path().c_str(),
                  [](const char *name, unsigned kind, void *context) {
                      EXPECT_EQ(kind, LISTED_FILE) << name;
                      static_cast<std::vector<std::string> *>(context)->push_back(name);
                  },
                  &listed),
              1);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"?.txt", "e.txt"}));

    std::string shown = dir.file(refused[0]);
    EXPECT_EQ(ops.openForRead(shown.c_str()), nullptr);
    EXPECT_EQ(ReadBytes(dir.file("e.txt")), "plain e");
    EXPECT_EQ(NamesIn(dir.path()).size(), 2u) << "nothing made";
}

// The file system takes names that differ in case for one name, so ours
// must be matched that way: H4.TXT.SIVRANE-UNDO is the journal of h4.txt.
TEST(Win32Names, OurNamesMatchAsTheFileSystemMatchesThem) {
    ASSERT_EQ(GetACP(), 932u) << "run Wine with LANG=ja_JP.UTF-8";
    EXPECT_TRUE(FileNamesIgnoreCase());
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"h4.txt.sivrane-undo", "H4.TXT.SIVRANE-UNDO", true},
        {"a.txt.BAC2", "a.txt.bac2", true},
        {"ｆｕｌｌ.txt", "ＦＵＬＬ.TXT", true}, // full-width letters fold too
        {"表ソ.txt", "表ソ.TXT", true},
        {"a.txt", "a.txt.", false},
        {"a.txt.bac", "a.txt.bad", false},
        {"ソ", "ゾ", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SameFileName(c.a, c.b), c.same);
    }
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
        TempResult why = TempResult::Failed;
        FileHandle made = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
        std::string newName = temp;
        EXPECT_NE(made, nullptr);
        if (!made)
            return "";
        WriteAt(made, 0, "new content");
        EXPECT_EQ(ops.close(made), 1);
        return newName;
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
    TempResult why = TempResult::Failed;
    FileHandle made = ops.createTemp(theirs.c_str(), temp, sizeof temp, &why);
    if (made) {
        EXPECT_EQ(OwnerOf(temp), owner);
        ops.close(made);
        ops.remove(temp);
    } else {
        EXPECT_EQ(why, TempResult::InPlace);
    }

    std::string mine = NewFile("mine.txt");
    ASSERT_NE(mine, "");
    FileStamp stamp = StampOfFile(theirs);
    ReplaceResult result = SwapNewFile(&ops, mine.c_str(), theirs.c_str(), &stamp, nullptr);
    if (result == ReplaceResult::Done) {
        EXPECT_EQ(OwnerOf(theirs), owner);
    } else {
        EXPECT_EQ(result, ReplaceResult::InPlace);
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
    TempResult why = TempResult::Failed;
    FileHandle made = ops.createTemp(distant.c_str(), temp, sizeof temp, &why);
    if (made) {
        ops.close(made);
        ops.remove(temp);
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(why, TempResult::Failed);

    std::string mine = NewFile("mine.txt");
    ASSERT_NE(mine, "");
    FileStamp stamp = StampOfFile(distant);
    EXPECT_EQ(SwapNewFile(&ops, mine.c_str(), distant.c_str(), &stamp, nullptr),
              ReplaceResult::Failed);
    EXPECT_EQ(ReadBytes(distant), "far");
    ops.remove(mine.c_str());
}

// Backs up and rewrites every file in the folder that unix-modes.sh names
// in SIVRANE_UNIX_MODES, each as the write-back does: through a new file
// where createTemp makes one, else in place; and makes a journal. The
// script then checks the Unix modes, which no Win32 call shows: each file
// and its backup as the file was, the journal private.
TEST(UnixModes, EveryFileIsRewrittenByTheRouteTheBackendChooses) {
    const char *folder = getenv("SIVRANE_UNIX_MODES");
    if (!folder)
        GTEST_SKIP() << "run through tests/wine/unix-modes.sh";
    std::vector<std::string> names = NamesIn(folder);
    ASSERT_FALSE(names.empty());
    const std::string content = "new content";
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string path = std::string(folder) + "\\" + name;
        FileStamp stamp = StampOfFile(path);
        std::string backup = path + ".bac";
        ASSERT_EQ(ops.copyBackup(path.c_str(), backup.c_str(), &stamp), BackupResult::Done);
        char temp[MAX_PATH];
        TempResult why = TempResult::Failed;
        FileHandle file = ops.createTemp(path.c_str(), temp, sizeof temp, &why);
        if (file) {
            WriteAt(file, 0, content);
            EXPECT_EQ(ops.close(file), 1);
            EXPECT_EQ(SwapNewFile(&ops, temp, path.c_str(), &stamp, nullptr), ReplaceResult::Done);
            continue;
        }
        ASSERT_EQ(why, TempResult::InPlace);
        Held inPlace(ops.openForWrite(path.c_str()));
        ASSERT_NE(inPlace.file, nullptr);
        WriteAt(inPlace.file, 0, content);
        EXPECT_EQ(ops.setLength(inPlace.file, content.size()), 1);
    }
    std::string journal = std::string(folder) + "\\journal.sivrane-undo";
    Held made(ops.createNew(journal.c_str()));
    EXPECT_NE(made.file, nullptr);
}

} // namespace
