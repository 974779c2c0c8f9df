// The compiled resources of the Windows program, read back from the test's
// own executable (which links the same resource object as Sivrane.exe):
// every dialog and control as the template tables describe it, every text
// as Windows' own Shift-JIS decoder reads the table's bytes, and the icon
// group with its two images.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "resources/templates.h"

namespace {

// The Windows value of each style bit of the tables.
struct StyleValue {
    // A bit as the template tables write it, independent of the Windows headers.
    unsigned bit;
    DWORD value;
};

// One table bit may stand for several Windows bits: WS_CAPTION, for example, is WS_BORDER and
// WS_DLGFRAME together.
const StyleValue kDialogStyleValues[] = {
    {DSTYLE_POPUP, WS_POPUP},           {DSTYLE_CAPTION, WS_CAPTION},
    {DSTYLE_SYSMENU, WS_SYSMENU},       {DSTYLE_MINIMIZEBOX, WS_MINIMIZEBOX},
    {DSTYLE_MODALFRAME, DS_MODALFRAME}, {DSTYLE_SETFONT, DS_SETFONT},
    {DSTYLE_SYSMODAL, DS_SYSMODAL},
};

// SS_LEFT is 0 and adds nothing to the style, but its row is needed: without it StyleOf would
// report STYLE_SS_LEFT as a bit with no Windows value.
const StyleValue kControlStyleValues[] = {
    {STYLE_TABSTOP, WS_TABSTOP},
    {STYLE_GROUP, WS_GROUP},
    {STYLE_VSCROLL, WS_VSCROLL},
    {STYLE_BORDER, WS_BORDER},
    {STYLE_LB_NOTIFY, LBS_NOTIFY},
    {STYLE_LB_SORT, LBS_SORT},
    {STYLE_LB_NOINTEGRAL, LBS_NOINTEGRALHEIGHT},
    {STYLE_SS_LEFT, SS_LEFT},
    {STYLE_SS_CENTER, SS_CENTER},
    {STYLE_SS_CENTERIMAGE, SS_CENTERIMAGE},
    {STYLE_ES_MULTILINE, ES_MULTILINE},
    {STYLE_ES_READONLY, ES_READONLY},
    {STYLE_ES_WANTRETURN, ES_WANTRETURN},
};

// Translates table bits to a Windows style. Each bit found is struck off, so whatever remains at
// the end is a bit the table does not know, and the test fails instead of ignoring it.
template <size_t N> DWORD StyleOf(unsigned bits, const StyleValue (&values)[N]) {
    DWORD style = 0;
    for (const StyleValue &v : values)
        if (bits & v.bit) {
            style |= v.value;
            bits &= ~v.bit;
        }
    EXPECT_EQ(bits, 0u) << "a style bit without a Windows value";
    return style;
}

struct KindValue {
    ControlKind kind;
    const wchar_t *windowClass;
    // The template may hold this number in place of the class name; DialogResource accepts either
    // form.
    WORD atom; // the class's ordinal in a template
    DWORD style;
};

const KindValue kKinds[] = {
    {CONTROL_PUSHBUTTON, L"Button", 0x80, BS_PUSHBUTTON},
    {CONTROL_DEFPUSHBUTTON, L"Button", 0x80, BS_DEFPUSHBUTTON},
    {CONTROL_CHECKBOX, L"Button", 0x80, BS_AUTOCHECKBOX},
    {CONTROL_LISTBOX, L"ListBox", 0x83, 0},
    {CONTROL_COMBOBOX, L"ComboBox", 0x85, CBS_DROPDOWNLIST},
    {CONTROL_STATIC, L"Static", 0x82, 0},
    {CONTROL_EDIT, L"Edit", 0x81, 0},
};

const KindValue &KindOf(ControlKind kind) {
    for (const KindValue &k : kKinds)
        if (k.kind == kind)
            return k;
    // The failure does not stop the test, so a valid row must still be returned for the reference.
    ADD_FAILURE() << "unknown control kind";
    return kKinds[0];
}

// A table text as Windows reads it: the build's bytes through code page 932.
std::wstring FromShiftJis(const char *text) {
    wchar_t wide[512];
    // With -1 the text is read up to its NUL and n counts that NUL, hence n - 1 below. Invalid
    // bytes, or a text that needs more than 512 units, give 0 and an empty string.
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, -1, wide, 512);
    EXPECT_GT(n, 0) << "not valid Shift-JIS: " << text;
    return n > 0 ? std::wstring(wide, n - 1) : std::wstring();
}

// Finds a resource of the running executable. When there is none it returns null and leaves size
// untouched, so a caller must check the pointer first. The memory belongs to the loaded module and
// is not freed.
const void *Resource(int id, LPCSTR type, DWORD *size) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), type);
    if (!found)
        return nullptr;
    *size = SizeofResource(nullptr, found);
    return LockResource(LoadResource(nullptr, found));
}

// Reads a DLGTEMPLATEEX field by field.
struct Reader {
    const BYTE *at;
    const BYTE *end;

    // Copies the value out with memcpy because a DWORD in the template may lie on a 2-byte
    // boundary, then moves past it.
    template <typename T> T take() {
        T value;
        EXPECT_LE(at + sizeof(T), end);
        memcpy(&value, at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    // A string, or an ordinal (written as "#n").
    std::wstring stringOrOrdinal() {
        // 0xFFFF announces an ordinal in the next WORD: 0xFFFF 0x0080 is read as "#128". A single
        // zero WORD means nothing is given and comes back from string() as an empty text.
        if (reinterpret_cast<const WORD *>(at)[0] == 0xFFFF) {
            take<WORD>();
            return L"#" + std::to_wstring(take<WORD>());
        }
        return string();
    }
    std::wstring string() {
        std::wstring text;
        // The terminating zero is taken too, which leaves the reader on the field after the
        // string.
        for (WORD c; (c = take<WORD>()) != 0 && at <= end;)
            text += static_cast<wchar_t>(c);
        return text;
    }
    // Each control starts on a 4-byte boundary, while the strings and WORDs before it may end 2
    // bytes short of one. The address itself is rounded up, so this counts on the resource
    // starting on such a boundary.
    void align() {
        while ((reinterpret_cast<uintptr_t>(at) & 3) != 0)
            ++at;
    }
};

class DialogResource : public ::testing::TestWithParam<int> {};

TEST_P(DialogResource, MatchesItsTemplate) {
    const DialogTemplate *t = FindDialogTemplate(GetParam());
    ASSERT_NE(t, nullptr);
    DWORD size = 0;
    const void *data = Resource(t->id, MAKEINTRESOURCEA(5) /* RT_DIALOG */, &size);
    ASSERT_NE(data, nullptr) << "dialog " << t->id << " is not in the resources";
    Reader r{static_cast<const BYTE *>(data), static_cast<const BYTE *>(data) + size};

    // The version and the signature are asserted, not just expected: in the older template format
    // every later field would sit elsewhere.
    ASSERT_EQ(r.take<WORD>(), 1);      // dlgVer
    ASSERT_EQ(r.take<WORD>(), 0xFFFF); // extended template
    r.take<DWORD>();                   // help id
    EXPECT_EQ(r.take<DWORD>(), 0u);    // extended styles
    EXPECT_EQ(r.take<DWORD>(), StyleOf(t->styles, kDialogStyleValues));
    // The loop below reads as many controls as the table has, so a different count has to stop the
    // test here.
    ASSERT_EQ(r.take<WORD>(), t->controlCount);
    EXPECT_EQ(r.take<short>(), t->x);
    EXPECT_EQ(r.take<short>(), t->y);
    EXPECT_EQ(r.take<short>(), t->width);
    EXPECT_EQ(r.take<short>(), t->height);
    EXPECT_EQ(r.stringOrOrdinal(), L"") << "menu";
    EXPECT_EQ(r.stringOrOrdinal(), L"") << "window class";
    EXPECT_EQ(r.string(), FromShiftJis(t->caption));
    // The font fields exist only in a template with DS_SETFONT. They are read without a condition,
    // so every dialog in the tables must have that style.
    EXPECT_EQ(r.take<WORD>(), t->fontPoints);
    r.take<WORD>(); // weight
    EXPECT_EQ(r.take<BYTE>(), 0) << "italic";
    r.take<BYTE>(); // character set
    EXPECT_EQ(r.string(), FromShiftJis(t->fontFace));

    // Controls are compared in sequence, so the resource must list them in the order of the table,
    // which is also their tab order.
    for (int i = 0; i < t->controlCount; ++i) {
        const ControlTemplate &c = t->controls[i];
        const KindValue &kind = KindOf(c.kind);
        SCOPED_TRACE("control " + std::to_string(i) + ", number " + std::to_string(c.id));
        r.align();
        r.take<DWORD>(); // help id
        EXPECT_EQ(r.take<DWORD>(), 0u);
        EXPECT_EQ(r.take<DWORD>(), WS_CHILD | WS_VISIBLE | kind.style |
                                       StyleOf(c.styles, kControlStyleValues));
        EXPECT_EQ(r.take<short>(), c.x);
        EXPECT_EQ(r.take<short>(), c.y);
        EXPECT_EQ(r.take<short>(), c.width);
        EXPECT_EQ(r.take<short>(), c.height);
        EXPECT_EQ(static_cast<int>(r.take<DWORD>()), c.id);
        std::wstring windowClass = r.stringOrOrdinal();
        // A resource compiler may write a standard class as its ordinal or by name, and class
        // names ignore case: a button passes as "#128" or as "BUTTON".
        EXPECT_TRUE(windowClass == L"#" + std::to_wstring(kind.atom) ||
                    lstrcmpiW(windowClass.c_str(), kind.windowClass) == 0)
            << "class of control " << c.id;
        EXPECT_EQ(r.stringOrOrdinal(), FromShiftJis(c.text));
        // The last field is the length of the control's creation data, which is skipped so that
        // the next control is found.
        WORD extra = r.take<WORD>();
        r.at += extra;
    }
    // Ending exactly at the resource's size shows that no field was missed or read twice.
    EXPECT_EQ(r.at, r.end) << "data after the last control";
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogResource, ::testing::Values(101, 102, 105));

TEST(DialogResources, OnlyTheTemplatesDialogs) {
    // A fourth template changes this count, and its id then belongs in the dialog suite above as
    // well.
    EXPECT_EQ(g_dialogTemplateCount, 3);
    DWORD size;
    for (int id : {100, 103, 104, 106})
        EXPECT_EQ(Resource(id, MAKEINTRESOURCEA(5), &size), nullptr) << id;
}

#pragma pack(push, 2)
// Packed to 2 bytes, an entry is 14 bytes long as in the resource. Natural alignment would pad it
// to 16, and the second entry would be read from the wrong place.
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Two 32 x 32 images, 16 and 256 colours, each an image resource of its own.
TEST(IconResource, GroupHoldsTwoImagesOf16And256Colours) {
    DWORD size = 0;
    const BYTE *group = static_cast<const BYTE *>(
        Resource(IDI_PROGRAM, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, &size));
    ASSERT_NE(group, nullptr) << "icon group " << IDI_PROGRAM << " is missing";
    WORD head[3];
    ASSERT_GE(size, sizeof head);
    memcpy(head, group, sizeof head);
    EXPECT_EQ(head[0], 0);
    EXPECT_EQ(head[1], 1); // icons, not cursors
    ASSERT_EQ(head[2], 2);
    // 6 bytes of header and two entries of 14 make 34.
    ASSERT_EQ(size, sizeof head + 2 * sizeof(GroupIconEntry));

    int bits[2];
    for (int i = 0; i < 2; ++i) {
        GroupIconEntry e;
        memcpy(&e, group + sizeof head + i * sizeof e, sizeof e);
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(e.width, 32);
        EXPECT_EQ(e.height, 32);
        EXPECT_EQ(e.planes, 1);
        bits[i] = e.bitCount;
        // The count is a single byte, so 256 colours cannot be written and 0 takes their place.
        EXPECT_EQ(e.colourCount, e.bitCount == 4 ? 16 : 0);

        DWORD imageSize = 0;
        const void *image = Resource(e.id, MAKEINTRESOURCEA(3) /* RT_ICON */, &imageSize);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(imageSize, e.bytes);
        BITMAPINFOHEADER header;
        ASSERT_GE(imageSize, sizeof header);
        memcpy(&header, image, sizeof header);
        EXPECT_EQ(header.biWidth, 32);
        EXPECT_EQ(header.biHeight, 64); // colour bitmap and mask
        EXPECT_EQ(header.biBitCount, e.bitCount);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        DWORD colours = 1u << e.bitCount;
        // Each row is 32 pixels wide, and the mask has 1 bit per pixel, 4 bytes. With 16 colours
        // the image is 40 + 64 + 32 * (16 + 4) = 744 bytes, with 256 it is 40 + 1024 + 32 * (32 +
        // 4) = 2216.
        DWORD rowBytes = 32 * e.bitCount / 8, maskBytes = 4;
        EXPECT_EQ(imageSize, sizeof header + 4 * colours + 32 * (rowBytes + maskBytes));
    }
    // The smaller and the larger depth are checked, so the two images may come in either order.
    EXPECT_EQ(std::min(bits[0], bits[1]), 4);
    EXPECT_EQ(std::max(bits[0], bits[1]), 8);
}

} // namespace
