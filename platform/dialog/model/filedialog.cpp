// The open-file dialog's filter list and answer, for every front end.
#include <string.h>

#include <algorithm>

#include "platform/dialog/model/model.h"

namespace {

std::string Trimmed(const std::string &text) {
    const char kSpace[] = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace

// Reads pairs of NUL-terminated strings, a name and its patterns, up to an empty name.
// "Text\0*.txt; *.htm\0All\0*.*\0\0" gives Text with "*.txt" and "*.htm", and All with "*". Null
// gives an empty list.
std::vector<FileFilter> ParseFilterList(const char *filters) {
    std::vector<FileFilter> list;
    while (filters && *filters) {
        const char *name = filters;
        const char *patterns = name + strlen(name) + 1;
        // A name without patterns ends the list, because the NUL found here may be the final one
        // and stepping on would read past it.
        if (!*patterns)
            break;
        FileFilter filter{name, {}};
        for (const char *part = patterns; *part;) {
            size_t length = strcspn(part, ";");
            std::string pattern = Trimmed(std::string(part, length));
            if (!pattern.empty())
                filter.patterns.push_back(pattern == "*.*" ? "*" : pattern);
            part += length;
            if (*part)
                ++part;
        }
        list.push_back(std::move(filter));
        filters = patterns + strlen(patterns) + 1;
    }
    return list;
}

// The choice counts from 1: with three filters, 2 gives index 1, while 0 and 4 fall back to 0. An
// empty list gives 0 too, so check `count` before indexing.
size_t ChosenFilterIndex(uint32_t chosenFilter, size_t count) {
    return chosenFilter >= 1 && chosenFilter <= count ? chosenFilter - 1 : 0;
}

std::vector<std::string> OpenFileAnswerFields(const std::vector<std::string> &paths,
                                              char separator) {
    if (paths.size() <= 1)
        return paths;
    const std::string &first = paths.front();
    size_t common = first.size();
    for (const std::string &path : paths) {
        size_t n = std::min(common, path.size());
        common = std::mismatch(first.begin(), first.begin() + n, path.begin()).first -
                 first.begin();
    }
    // The folder ends at the last separator they share, provided every path
    // goes on after it: a name is never empty.
    size_t cut = common;
    // When no separator qualifies, the decrement wraps `cut` to the largest size_t, which the
    // check after the loop detects. For "/a/" and "/a/b" the separator at 2 is refused since the
    // first path ends there, so the one at 0 is taken.
    while (cut-- > 0) {
        bool endsOne = std::any_of(paths.begin(), paths.end(), [cut](const std::string &path) {
            return path.size() == cut + 1;
        });
        if (first[cut] == separator && !endsOne)
            break;
    }
    if (cut == static_cast<size_t>(-1))
        return {};
    size_t folderEnd = cut == 0 ? 1 : cut; // the root keeps its separator
    std::vector<std::string> fields{first.substr(0, folderEnd)};
    for (const std::string &path : paths)
        fields.push_back(path.substr(cut + 1));
    return fields;
}

// All or nothing: the size is checked before the first write, so a failure leaves the buffer
// untouched. "/a", "x.txt" and "y.txt" need 3 + 6 + 6 + 1 = 16 bytes.
int AnswerOpenFile(const OpenFileQuestion &question, const std::vector<std::string> &fields) {
    size_t total = 1; // the empty string that ends the answer
    for (const std::string &field : fields)
        total += field.size() + 1;
    if (fields.empty() || !question.answer || total > question.answerSize)
        return 0;
    char *out = question.answer;
    for (const std::string &field : fields) {
        memcpy(out, field.c_str(), field.size() + 1);
        out += field.size() + 1;
    }
    *out = '\0';
    return 1;
}

int AnswerChosenFiles(const OpenFileQuestion &question, const std::vector<std::string> &paths) {
    return AnswerOpenFile(question, OpenFileAnswerFields(paths));
}
