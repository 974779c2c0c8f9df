// The settings reader, over small files written for each case. The expected
// values are what the Windows reader gives for the same files (checked
// under Wine), so these cases also hold for the Windows build, except
// where a case says it is for a UTF-8 system.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/system/profile.h"
#include "tests/testkit/tempdir.h"

#ifndef _WIN32
// Not in the Windows build: <chrono> does not compile with Shift-JIS texts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#endif

namespace {

struct Lookup {
    const char *what;
    std::string file; // content of the file
    const char *section;
    const char *key;
    std::string expected; // with the default "DEF"
};

const std::string A255 = std::string(254, 'a') + "Z";

class ProfileTest : public ::testing::Test {
protected:
    TempDir dir;

    // One lookup with a 256-byte destination inside a larger buffer, so
    // that writes past the destination show.
    using Reader = int (*)(const char *, const char *, const char *, char *, int, const char *);
    std::string Read(const std::string &path, const char *section, const char *key,
                     const char *fallback = "DEF", int size = 256,
                     Reader reader = ReadProfileString) {
        char buffer[400];
        memset(buffer, 0x55, sizeof buffer);
        int length = reader(section, key, fallback, buffer, size, path.c_str());
        EXPECT_GE(length, 0);
        EXPECT_LT(length, size);
        EXPECT_EQ(buffer[length], '\0');
        EXPECT_EQ(strlen(buffer), size_t(length));
        for (int i = size; i < int(sizeof buffer); ++i)
            if (buffer[i] != 0x55) {
                ADD_FAILURE() << "byte " << i << " written past the destination";
                break;
            }
        return std::string(buffer, size_t(length));
    }

    void Check(const Lookup *cases, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const Lookup &c = cases[i];
            SCOPED_TRACE(c.what);
            std::string path = dir.write("case" + std::to_string(i) + ".ini", c.file);
            EXPECT_EQ(Read(path, c.section, c.key), c.expected);
            // Our own reader (which reads UTF-8 files on Windows) gives what
            // the system's gives, wherever no code page comes in.
            bool ascii = true;
            for (char ch : c.file)
                ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
            if (ascii) {
                EXPECT_EQ(Read(path, c.section, c.key, "DEF", 256, ReadProfileBytes), c.expected)
                    << "own reader";
            }
        }
    }
};

TEST_F(ProfileTest, FindsTheKeyInItsSectionOrGivesTheDefault) {
    const std::string file = "[Alpha]\r\nKey=a\r\nOther=o\r\n[Beta]\r\nKey=b\r\n";
    const Lookup cases[] = {
        {"key of the first section", file, "Alpha", "Key", "a"},
        {"same key in a later section", file, "Beta", "Key", "b"},
        {"key only in another section", file, "Beta", "Other", "DEF"},
        {"missing section", file, "Gamma", "Key", "DEF"},
        {"missing key", file, "Alpha", "Nope", "DEF"},
        {"empty file", "", "Alpha", "Key", "DEF"},
        {"empty value is no default", "[S]\nKey=\nK2=   \n", "S", "Key", ""},
        {"only blanks after '='", "[S]\nKey=\nK2=   \n", "S", "K2", ""},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, MissingFileOrFolderGivesTheDefault) {
    EXPECT_EQ(Read(dir.file("none.ini"), "S", "K"), "DEF");
    EXPECT_EQ(Read(dir.mkdir("folder.ini"), "S", "K"), "DEF");
    EXPECT_EQ(Read(dir.file("none.ini"), "S", "K", ""), "");
}

TEST_F(ProfileTest, NamesMatchWithoutRegardToAsciiCase) {
    const Lookup cases[] = {
        {"section and key", "[sEcTiOn]\nkEY=v\n", "SECTION", "Key", "v"},
        {"server name in mixed case", "[ServerName]\nSNo=2\n", "servername", "sno", "2"},
        // 0x82 0x60 and 0x82 0x81 are the full-width A and a of Shift-JIS;
        // only ASCII letters fold.
        {"full-width letters differ", "[\x82\x60]\nK=v\n", "\x82\x81", "K", "DEF"},
        {"bytes from 0x80 never fold", "[\xC4]\nK=v\n", "\xE4", "K", "DEF"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, CutsLongValuesToTheDestination) {
    const std::string a300(300, 'x');
    const Lookup cases[] = {
        {"255 bytes fit", "[S]\nK=" + A255 + "\n", "S", "K", A255},
        {"256 bytes lose the last", "[S]\nK=" + A255 + "!\n", "S", "K", A255},
        {"300 bytes", "[S]\nK=" + a300 + "\n", "S", "K", std::string(255, 'x')},
    };
    Check(cases, std::size(cases));
    std::string path = dir.write("short.ini", "[S]\nK=abcdef\nQ=\"abcdef\"\n");
    EXPECT_EQ(Read(path, "S", "K", "DEF", 4), "abc");
    EXPECT_EQ(Read(path, "S", "Q", "DEF", 4), "abc"); // quotes go first
    EXPECT_EQ(Read(path, "S", "K", "DEF", 1), "");
    EXPECT_EQ(Read(path, "S", "Missing", "default", 4), "def");
}

TEST_F(ProfileTest, StripsMatchingQuotes) {
    const std::string file = "[S]\n"
                             "D=\"abc\"\n"
                             "S='abc'\n"
                             "L=\"abc\n"
                             "R=abc\"\n"
                             "M=\"abc'\n"
                             "E=\"\"\n"
                             "O=\"\n"
                             "I=\" a b \"\n"
                             "T=  \"abc\"  \n"
                             "N=\"a\"b\"\n"
                             "DQ=\"\"x\"\"\n";
    const Lookup cases[] = {
        {"double quotes", file, "S", "D", "abc"},
        {"single quotes", file, "S", "S", "abc"},
        {"opening quote only", file, "S", "L", "\"abc"},
        {"closing quote only", file, "S", "R", "abc\""},
        {"quotes that differ", file, "S", "M", "\"abc'"},
        {"empty quotes", file, "S", "E", ""},
        {"a lone quote", file, "S", "O", "\""},
        {"blanks inside stay", file, "S", "I", " a b "},
        {"blanks outside go first", file, "S", "T", "abc"},
        {"inner quote stays", file, "S", "N", "a\"b"},
        {"one pair only", file, "S", "DQ", "\"x\""},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, LinesEndAtCrOrLf) {
    const Lookup cases[] = {
        {"CR LF", "[S]\r\nK=value\r\nL=2\r\n", "S", "K", "value"},
        {"LF", "[S]\nK=value\nL=2\n", "S", "K", "value"},
        {"CR alone", "[S]\rK=value\rL=2\r", "S", "L", "2"},
        {"CR inside a value ends it", "[S]\nK=a\rb\nL=2\n", "S", "K", "a"},
        {"no line end at the end", "[S]\nK=value", "S", "K", "value"},
        {"blank and empty lines", "[S]\r\n\r\n  \n\r\rK=v\n", "S", "K", "v"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, BlanksAroundNamesAndValuesGo) {
    const Lookup cases[] = {
        {"around the section name", "[ S ]\nK=v\n", "S", "K", "v"},
        {"around the key and value", "[S]\n  K  =  value  \n", "S", "K", "value"},
        {"TAB, VT and FF", "\v[\tS\f]\t\n\vK\f=\t v\v\f\n", "S", "K", "v"},
        {"around the name asked for", "[S]\nK=v\n", " S\t", " K ", "v"},
        {"inside a name they count", "[S]\nMy Key=v\nMy  Key=w\n", "S", "My  Key", "w"},
        {"no-break and ideographic spaces stay", "[S]\nK=\xC2\xA0v\xE3\x80\x80\n", "S", "K",
         "\xC2\xA0v\xE3\x80\x80"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, SectionAndKeyLines) {
    const Lookup cases[] = {
        {"split at the first '='", "[S]\nK==x\n", "S", "K", "=x"},
        {"text after ']' is ignored", "[S] junk\nK=v\n", "S", "K", "v"},
        {"key on the section line is ignored", "[S]K=x\nL=v\n", "S", "K", "DEF"},
        {"the name runs to the last ']'", "[A]B]\nK=x\n", "A]B", "K", "x"},
        {"'[' without ']' starts a key", "[S]\n[Open=x\nK=y\n", "S", "[Open", "x"},
        {"... and opens no section", "[S]\n[Open\nK=y\n", "S", "K", "y"},
        {"a section header must start the line", "[S]\n x[T]\nK=w\n", "S", "K", "w"},
        {"keys before any section belong to \"\"", "K=orphan\n[S]\nK=v\n", "", "K", "orphan"},
        {"... and not to the first section", "K=orphan\n[S]\nL=v\n", "S", "K", "DEF"},
        {"empty key name", "[S]\n=empty\n", "S", "", "empty"},
        {"a line without '=' gives the default", "[S]\nK\nL=3\n", "S", "K", "DEF"},
        {"... and hides a later value", "[S]\nK\nK=x\n", "S", "K", "DEF"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, CommentMarksHaveNoMeaning) {
    const std::string file = "[S]\n"
                             ";K=c\n"
                             "  ;L=c2\n"
                             "#M=c3\n"
                             "V=value ; tail\n"
                             ";[Other]\n"
                             "W=w\n";
    const Lookup cases[] = {
        {"';' line is no value of K", file, "S", "K", "DEF"},
        {"it is the key ';K'", file, "S", ";K", "c"},
        {"indented ';' line", file, "S", "L", "DEF"},
        {"'#' line is the key '#M'", file, "S", "#M", "c3"},
        {"text after ';' belongs to the value", file, "S", "V", "value ; tail"},
        {"a header behind ';' opens no section", file, "S", "W", "w"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, TheFirstOfRepeatedSectionsAndKeysCounts) {
    const std::string file = "[S]\nA=1\n[T]\nA=t\n[s]\nA=2\nB=3\n";
    const Lookup cases[] = {
        {"first key wins", "[S]\nK=first\nK=second\n", "S", "K", "first"},
        {"first section wins", file, "S", "A", "1"},
        {"later section of the name is not read", file, "S", "B", "DEF"},
        {"other sections are unaffected", file, "T", "A", "t"},
        {"\"[]\" repeats the section before the first header", "A=1\n[]\nB=2\n", "", "B", "DEF"},
        {"\"[]\" ends the section before it", "[S]\n[]\nK=v\n", "S", "K", "DEF"},
    };
    Check(cases, std::size(cases));
}

// The section "" always holds the lines before the first header, even
// when there are none, so a "[]" header anywhere is a later section of
// that name and never read.
TEST_F(ProfileTest, TheSectionNamedEmptyIsWhatComesBeforeTheFirstHeader) {
    const std::string both = "K=top\n[S]\nK=s\n[]\nK=empty\nL=l\n";
    const Lookup cases[] = {
        {"keys before any section only", "K=top\n", "", "K", "top"},
        {"\"[]\" first in the file", "[]\nK=empty\n", "", "K", "DEF"},
        {"\"[]\" before other sections", "[]\nK=empty\n[S]\nK=s\n", "", "K", "DEF"},
        {"\"[]\" after other sections", "[S]\nK=s\n[]\nK=empty\n", "", "K", "DEF"},
        {"keys before the first header win over \"[]\"", "K=top\n[]\nK=empty\n", "", "K",
         "top"},
        {"... with sections between", both, "", "K", "top"},
        {"... and \"[]\" adds no keys", both, "", "L", "DEF"},
        {"\"[ ]\" is \"[]\"", "[ ]\nK=blank\n", "", "K", "DEF"},
        {"\"[\\t]\" is \"[]\"", "[\t]\nK=tab\n", "", "K", "DEF"},
        {"two \"[]\" sections", "[]\nK=one\n[]\nK=two\n", "", "K", "DEF"},
        {"\" \" asked is \"\"", "K=top\n[]\nK=empty\n", " ", "K", "top"},
        {"\"\\t \" asked is \"\"", "K=top\n[ ]\nK=blank\n", "\t ", "K", "top"},
        {"\" \" asked, only \"[]\" in the file", "[]\nK=empty\n", " ", "K", "DEF"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, TheDefaultLosesTrailingSpacesAndQuotes) {
    std::string path = dir.write("d.ini", "[S]\nK=v\n");
    EXPECT_EQ(Read(path, "S", "Missing", "abc  "), "abc");
    EXPECT_EQ(Read(path, "S", "Missing", "  abc"), "  abc");
    EXPECT_EQ(Read(path, "S", "Missing", "  "), " "); // never its first byte
    EXPECT_EQ(Read(path, "S", "Missing", "a\t"), "a\t");
    EXPECT_EQ(Read(path, "S", "Missing", "\"abc\""), "abc");
    EXPECT_EQ(Read(path, "S", "Missing", "'x'"), "x");
    EXPECT_EQ(Read(path, "S", "Missing", "\"x"), "\"x");
    EXPECT_EQ(Read(path, "S", "Missing", "x  ", 3), "x");
}

#ifndef _WIN32
// The system code page here is UTF-8: a cut never leaves part of a
// character behind, as the Windows reader drops a split double-byte
// character.
TEST_F(ProfileTest, CutDropsASplitUtf8Character) {
    const std::string e = "\xC3\xA9";            // é, 2 bytes
    const std::string euro = "\xE2\x82\xAC";     // €, 3 bytes
    const std::string face = "\xF0\x9F\x98\x80"; // 4 bytes
    const Lookup cases[] = {
        {"2-byte character fits exactly", "[S]\nK=" + std::string(253, 'a') + e + "\n", "S", "K",
         std::string(253, 'a') + e},
        {"2-byte character split", "[S]\nK=" + std::string(254, 'a') + e + "\n", "S", "K",
         std::string(254, 'a')},
        {"3-byte character split after 2", "[S]\nK=" + std::string(253, 'a') + euro + "\n", "S",
         "K", std::string(253, 'a')},
        {"3-byte character split after 1", "[S]\nK=" + std::string(254, 'a') + euro + "\n", "S",
         "K", std::string(254, 'a')},
        {"3-byte character fits exactly", "[S]\nK=" + std::string(252, 'a') + euro + "!\n", "S",
         "K", std::string(252, 'a') + euro},
        {"4-byte character split", "[S]\nK=" + std::string(252, 'a') + face + "\n", "S", "K",
         std::string(252, 'a')},
        {"stray continuation bytes are bytes", "[S]\nK=" + std::string(254, 'a') + "\x80\x80\n",
         "S", "K", std::string(254, 'a') + "\x80"},
    };
    Check(cases, std::size(cases));
}

TEST_F(ProfileTest, OddBytesInTheFile) {
    const Lookup cases[] = {
        {"a NUL ends the value", std::string("[S]\nK=ab\0cd\nL=v\n", 16), "S", "K", "ab"},
        {"lines after a NUL still count", std::string("[S]\nK=ab\0cd\nL=v\n", 16), "S", "L", "v"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
    };
    Check(cases, std::size(cases));
}
#endif

#ifndef _WIN32
// A FIFO without a writer: a plain open waits for one for ever. The lookup
// runs on a thread of its own so that, should it not come back, the test
// fails and then lets it go by opening the FIFO for writing.
TEST_F(ProfileTest, AFifoIsNoSettingsFileAndNeverBlocks) {
    std::string path = dir.file("fifo.ini");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::promise<std::string> result;
    std::future<std::string> done = result.get_future();
    std::thread lookup([&] { result.set_value(Read(path, "S", "K")); });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the lookup waits for a writer of the FIFO";
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
    }
    lookup.join();
    EXPECT_EQ(done.get(), "DEF");
}
#endif

TEST_F(ProfileTest, ReadsTheFileAnewOnEveryLookup) {
    std::string path = dir.write("live.ini", "[S]\nK=one\n");
    EXPECT_EQ(Read(path, "S", "K"), "one");
    WriteBytes(path, "[S]\nK=two\n");
    EXPECT_EQ(Read(path, "S", "K"), "two");
}

// Which files are read as UTF-8: a byte order mark, or valid UTF-8 that is
// not all ASCII. Shift-JIS text, broken or overlong sequences, surrogates
// and a sequence cut at the end of the file make it the code page's.
TEST_F(ProfileTest, AFileIsUtf8ByItsMarkOrItsValidNonAsciiBytes) {
    const struct {
        const char *what;
        std::string file;
        ProfileEncoding encoding;
    } cases[] = {
        {"mark alone", "\xEF\xBB\xBF", PROFILE_UTF8},
        {"mark before ASCII", "\xEF\xBB\xBF[S]\nK=v\n", PROFILE_UTF8},
        {"mark before Shift-JIS", "\xEF\xBB\xBF[S]\nK=\x8D\x4C\n", PROFILE_UTF8},
        {"UTF-8 Japanese", "[S]\nK=\xE5\xBA\x83\xE5\x91\x8A\n", PROFILE_UTF8},
        {"four-byte character", "[S]\nK=\xF0\x9F\x98\x80\n", PROFILE_UTF8},
        {"ASCII only", "[S]\nK=v\n", PROFILE_CODE_PAGE},
        {"empty", "", PROFILE_CODE_PAGE},
        {"Shift-JIS Japanese", "[S]\nK=\x8D\x4C\x8D\x90\x8D\xED\x8F\x9C\n", PROFILE_CODE_PAGE},
        {"half-width katakana", "[S]\nK=\xB1\xB2\n", PROFILE_CODE_PAGE},
        {"overlong slash", "[S]\nK=\xC0\xAF\n", PROFILE_CODE_PAGE},
        {"surrogate", "[S]\nK=\xED\xA0\x80\n", PROFILE_CODE_PAGE},
        {"beyond U+10FFFF", "[S]\nK=\xF4\x90\x80\x80\n", PROFILE_CODE_PAGE},
        {"cut at the end", "[S]\nK=\xE5\xBA", PROFILE_CODE_PAGE},
        {"UTF-8 then one stray byte", "[S]\nK=\xE5\xBA\x83\x80\n", PROFILE_CODE_PAGE},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string path = dir.write("enc" + std::to_string(i) + ".ini", cases[i].file);
        EXPECT_EQ(ProfileFileEncoding(path.c_str()), cases[i].encoding);
    }
    EXPECT_EQ(ProfileFileEncoding(dir.file("missing.ini").c_str()), PROFILE_CODE_PAGE);
    EXPECT_EQ(ProfileFileEncoding(dir.mkdir("folder.ini").c_str()), PROFILE_CODE_PAGE);
}

} // namespace
