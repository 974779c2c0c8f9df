#include "platform/dialog/model/faces.h"

namespace {

struct FaceMapping {
    const char *windowsFaces[2]; // the Japanese name and the English one
    const char *families[5];     // installed stand-ins, best first
};

// IPA fonts come with Debian's fonts-ipafont-*; the others are the usual
// Japanese fonts of other distributions.
const FaceMapping kFaces[] = {
    {{"ＭＳ Ｐゴシック", "MS PGothic"},
     {"IPAPGothic", "VL PGothic", "TakaoPGothic", "Noto Sans CJK JP", "Noto Sans JP"}},
    {{"ＭＳ ゴシック", "MS Gothic"},
     {"IPAGothic", "VL Gothic", "TakaoGothic", "Noto Sans Mono CJK JP", "Noto Sans CJK JP"}},
    {{"ＭＳ Ｐ明朝", "MS PMincho"},
     {"IPAPMincho", "TakaoPMincho", "Noto Serif CJK JP", "Noto Serif JP", nullptr}},
    {{"ＭＳ 明朝", "MS Mincho"},
     {"IPAMincho", "TakaoMincho", "Noto Serif CJK JP", "Noto Serif JP", nullptr}},
};

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Both strings must end together: "ms gothic" equals "MS Gothic", but "MS Goth" does not.
bool SameIgnoringAsciiCase(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return i == a.size() && !b[i];
}

} // namespace

std::vector<std::string> FamiliesForFace(const std::string &face) {
    std::vector<std::string> families;
    if (!face.empty())
        families.push_back(face);
    for (const FaceMapping &m : kFaces) {
        if (face != m.windowsFaces[0] && !SameIgnoringAsciiCase(face, m.windowsFaces[1]))
            continue;
        for (const char *family : m.families)
            if (family)
                families.push_back(family);
    }
    return families;
}
