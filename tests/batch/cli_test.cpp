// The parts of sivrane-batch that must agree with something outside them:
// the table of options with the man page, the error codes with the run's
// texts, the folders named without a settings file with the lookup itself.
// (Host only: the man page is the Linux one, the folders POSIX ones.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/rules.h"
#include "batch/sinks.h"
#include "processing/errors.h"
#include "settings/settings.h"
#include "ui/error_boxes.h"
#include "tests/testkit/tempdir.h"

namespace {

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A roff line of the man page as the reader sees its words: the arguments
// of the alternating font macros run together (".BI \-\-server " NAME""
// gives "--server NAME"), font escapes and "\-" undone.
std::string Plain(const std::string &line) {
    std::string text = line;
    if (text.compare(0, 3, ".B ") == 0 || text.compare(0, 3, ".I ") == 0) {
        text = text.substr(3); // one font: the words keep their spaces
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    } else if (text.compare(0, 4, ".BI ") == 0 || text.compare(0, 4, ".BR ") == 0 ||
        text.compare(0, 4, ".RB ") == 0 || text.compare(0, 4, ".IR ") == 0 ||
        text.compare(0, 4, ".RI ") == 0) {
        std::string words = text.substr(text.find(' ') + 1);
        text.clear();
        bool quoted = false;
        for (char c : words) {
            if (c == '"')
                quoted = !quoted;
            else if (c != ' ' || quoted)
                text += c;
        }
    }
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'f') {
            i += 2; // \fB, \fI, \fP, \fR
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            out += '-';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The lines of section `name` (from ".SH NAME" to the next ".SH").
std::vector<std::string> Section(const std::string &page, const std::string &name) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 4, ".SH ") == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside)
            lines.push_back(line);
    }
    return lines;
}

TEST(OptionTable, TheManPageListsEveryOptionInTheTablesOrderAndForms) {
    std::string page = ReadText(SIVRANE_BATCH_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    std::vector<std::string> lines = Section(page, "OPTIONS");
    std::vector<std::string> inPage;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP")
            inPage.push_back(Plain(lines[i + 1]));
    std::vector<std::string> inTable;
    for (const OptionSpec &option : OptionTable())
        inTable.push_back(OptionForms(option));
    EXPECT_EQ(inPage, inTable);
}

TEST(OptionTable, TheManPagesSynopsisIsTheUsageOfHelp) {
    std::string page = ReadText(SIVRANE_BATCH_MAN_PAGE);
    std::vector<std::string> synopsis(1);
    for (const std::string &line : Section(page, "SYNOPSIS")) {
        if (line == ".br") {
            synopsis.emplace_back();
            continue;
        }
        std::string &entry = synopsis.back();
        entry += (entry.empty() ? "" : " ") + Plain(line);
    }
    EXPECT_EQ(synopsis, UsageLines());
    // --help opens with the same lines.
    std::string help = HelpText();
    for (const std::string &usage : UsageLines())
        EXPECT_NE(help.find(usage + "\n"), std::string::npos) << usage;
}

TEST(OptionTable, NamesAreUniqueAndHelpShowsEach) {
    std::set<std::string> names;
    std::string help = HelpText();
    for (const OptionSpec &option : OptionTable()) {
        if (option.shortName) {
            EXPECT_TRUE(names.insert(std::string("-") + option.shortName).second);
        }
        if (option.longName && option.longName[0]) {
            EXPECT_TRUE(names.insert(std::string("--") + option.longName).second);
        }
        EXPECT_NE(help.find("  " + OptionForms(option)), std::string::npos)
            << OptionForms(option);
    }
}

TEST(ErrorCodes, TheManPageListsEveryCode) {
    std::vector<std::string> lines = Section(ReadText(SIVRANE_BATCH_MAN_PAGE), "JSON LINES");
    auto start = std::find(lines.begin(), lines.end(), ".SS Error codes");
    ASSERT_NE(start, lines.end());
    std::vector<std::string> inPage;
    for (auto line = start; line + 1 != lines.end(); ++line)
        if (*line == ".TP")
            inPage.push_back(Plain(line[1]));
    EXPECT_EQ(inPage, ErrorCodes());
}

// The codes stay those of the window's boxes: one code for each box, the
// same for the kinds that share one, each listed.
TEST(ErrorCodes, EachBoxOfTheWindowHasACodeOfItsOwn) {
    std::vector<std::string> listed = ErrorCodes();
    std::map<std::string, std::string> codeOfBox, boxOfCode;
    for (int k = 0; k <= static_cast<int>(RunError::TooManyRegions); ++k) {
        RunError error = static_cast<RunError>(k);
        std::string code = ErrorCode(error), box = ErrorBoxText(error);
        EXPECT_NE(std::find(listed.begin(), listed.end(), code), listed.end()) << code;
        EXPECT_EQ(codeOfBox.emplace(box, code).first->second, code) << box;
        EXPECT_EQ(boxOfCode.emplace(code, box).first->second, box) << code;
    }
    EXPECT_EQ(std::string(ErrorCode(RunError::IsFolder)), "open_failed");
    EXPECT_EQ(std::string(ErrorCode(RunError::WriteFailed)), "write_failed");
}

} // namespace
