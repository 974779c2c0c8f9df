// The server list: the names in the settings file's order, empty ones
// included, one per index up to the count.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/testkit/tempdir.h"

namespace {

struct Shown {
    std::vector<std::string> items;
};

class ServerNamesTest : public ::testing::Test {
protected:
    TempDir dir;

    // The names that `content` as the settings file lists.
    Shown Open(const std::string &content) {
        std::string path = dir.write("Sivrane.ini", content);
        return {LoadServerNames(path.c_str())};
    }
};

TEST_F(ServerNamesTest, ListsNamesInIndexOrder) {
    Shown shown = Open("[ServerName]\r\nSNo=3\r\nSName00=Zeta\r\nSName01=Alpha\r\n"
                       "SName02=テスト\r\n");
    EXPECT_EQ(shown.items,
              (std::vector<std::string>{"Zeta", "Alpha", "テスト"}));
}

TEST_F(ServerNamesTest, AMissingNameLeavesAnEmptyEntry) {
    Shown shown = Open("[ServerName]\nSNo=3\nSName00=Alpha\nSName02=Gamma\nSName1=unpadded\n");
    EXPECT_EQ(shown.items, (std::vector<std::string>{"Alpha", "", "Gamma"}));
}

TEST_F(ServerNamesTest, NoCountNoFileOrANegativeCountListNothing) {
    const char *files[] = {"", "[ServerName]\nSName00=Alpha\n", "[ServerName]\nSNo=0\n",
                           "[ServerName]\nSNo=-1\nSName00=Alpha\n", "[ServerName]\nSNo=x3\n"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        Shown shown = Open(file);
        EXPECT_TRUE(shown.items.empty());
    }
    EXPECT_TRUE(LoadServerNames(dir.file("missing.ini").c_str()).empty());
}

TEST_F(ServerNamesTest, IndicesFrom100HaveThreeDigits) {
    std::string file = "[ServerName]\nSNo=101\nSName99=n99\nSName100=n100\nSName10=n10\n";
    Shown shown = Open(file);
    ASSERT_EQ(shown.items.size(), 101u);
    EXPECT_EQ(shown.items[10], "n10");
    EXPECT_EQ(shown.items[99], "n99");
    EXPECT_EQ(shown.items[100], "n100");
    EXPECT_EQ(shown.items[0], "");
}

// A count far beyond any real list lists the first MAX_SERVERS names, at
// once: the names present and empty entries up to the bound.
TEST_F(ServerNamesTest, AHugeCountListsAtMostTheBound) {
    for (const char *count : {"2147483647", "99999999999", "1001"}) {
        SCOPED_TRACE(count);
        Shown shown = Open(std::string("[ServerName]\nSNo=") + count +
                           "\nSName00=first\nSName999=last\nSName1000=beyond\n");
        ASSERT_EQ(shown.items.size(), size_t(MAX_SERVERS));
        EXPECT_EQ(shown.items.front(), "first");
        EXPECT_EQ(shown.items.back(), "last");
    }
}

} // namespace
