// The record the Win32 backend gives GetOpenFileNameA for the question
// the main window asks: its fields, and the details only Windows has.
#include "platform/dialog/win32/openfile_record.h"

#include <string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The inner NULs, the one before the closing quote and the literal's own terminator make the list
// end in two NULs, which is how GetOpenFileNameA finds the end of the filters. sizeof kFilters
// counts them all.
const char kFilters[] = "全てのファイル (*.*)\0*.*\0";
char g_answer[10240];

// The main window's question.
OpenFileQuestion WindowQuestion(Window owner) {
    OpenFileQuestion question = {};
    question.owner = owner;
    question.title = "ファイル";
    question.filters = kFilters;
    question.chosenFilter = 1;
    question.multiple = true;
    question.answer = g_answer;
    question.answerSize = sizeof g_answer;
    return question;
}

// The fields the question has no say in: zero, whatever was there before.
void ExpectOtherFieldsZero(const OPENFILENAMEA &r) {
    // Pointers and numbers are widened to one type so that a single loop can check them and name
    // the field that is not zero.
    const std::pair<const char *, uintptr_t> fields[] = {
        {"hInstance", reinterpret_cast<uintptr_t>(r.hInstance)},
        {"lpstrCustomFilter", reinterpret_cast<uintptr_t>(r.lpstrCustomFilter)},
        {"nMaxCustFilter", r.nMaxCustFilter},
        {"lpstrFileTitle", reinterpret_cast<uintptr_t>(r.lpstrFileTitle)},
        {"nMaxFileTitle", r.nMaxFileTitle},
        {"lpstrInitialDir", reinterpret_cast<uintptr_t>(r.lpstrInitialDir)},
        {"nFileOffset", r.nFileOffset},
        {"nFileExtension", r.nFileExtension},
        {"lpstrDefExt", reinterpret_cast<uintptr_t>(r.lpstrDefExt)},
        {"lCustData", static_cast<uintptr_t>(r.lCustData)},
        {"lpfnHook", reinterpret_cast<uintptr_t>(r.lpfnHook)},
        {"lpTemplateName", reinterpret_cast<uintptr_t>(r.lpTemplateName)},
        {"pvReserved", reinterpret_cast<uintptr_t>(r.pvReserved)},
        {"dwReserved", r.dwReserved},
        {"FlagsEx", r.FlagsEx},
    };
    for (const auto &[name, value] : fields)
        EXPECT_EQ(value, 0u) << name;
}

TEST(Win32OpenFile, TheWindowsQuestionMakesTheRecordTheProgramHasAlwaysGiven) {
    // A made-up handle is enough, since the test only compares it and runs no dialog.
    Window owner = reinterpret_cast<Window>(static_cast<uintptr_t>(0x1234));
    OPENFILENAMEA *r = OpenFileRecord(WindowQuestion(owner));
    ASSERT_NE(r, nullptr);
    // In a 32-bit build this is the structure's older size, nineteen slots of 4 bytes, which ends
    // before pvReserved, dwReserved and FlagsEx. ExpectOtherFieldsZero still looks at those three.
    EXPECT_EQ(r->lStructSize, 76u);
    EXPECT_EQ(r->Flags, 0x80204u); // OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY
    EXPECT_EQ(r->hwndOwner, reinterpret_cast<HWND>(owner));
    EXPECT_EQ(r->nFilterIndex, 1u);
    EXPECT_EQ(r->lpstrFile, g_answer);
    EXPECT_EQ(r->nMaxFile, 10240u);
    // Compared by length, because a C string comparison would stop at the first NUL and miss the
    // pattern after it.
    EXPECT_EQ(std::string(r->lpstrFilter, sizeof kFilters), std::string(kFilters, sizeof kFilters));
    EXPECT_STREQ(r->lpstrTitle, "ファイル");
    ExpectOtherFieldsZero(*r);
}

TEST(Win32OpenFile, OneRecordForTheProcessBuiltAfreshEachTime) {
    OPENFILENAMEA *first = OpenFileRecord(WindowQuestion(nullptr));
    // What a dialog might leave behind in the record.
    first->nFileOffset = 3;
    first->nFileExtension = 7;
    first->lpstrInitialDir = "C:\\";
    first->FlagsEx = 1;

    OpenFileQuestion single = WindowQuestion(nullptr);
    single.multiple = false;
    single.chosenFilter = 2;
    OPENFILENAMEA *second = OpenFileRecord(single);
    // Both calls give the same address, so a pointer kept from an earlier call now shows the later
    // question.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->lStructSize, 76u);
    // 0x80204 less OFN_ALLOWMULTISELECT (0x200).
    EXPECT_EQ(second->Flags, 0x80004u); // no multiple selection asked
    EXPECT_EQ(second->hwndOwner, nullptr);
    EXPECT_EQ(second->nFilterIndex, 2u);
    ExpectOtherFieldsZero(*second);
}

// A null record has to return 0 at once; a dialog that opened here would hold up the test run.
TEST(Win32OpenFile, NoQuestionNoDialog) { EXPECT_EQ(RunOpenFileDialog(nullptr), 0); }

} // namespace
