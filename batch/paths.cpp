#include "batch/paths.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/output.h"
#include "batch/words.h"
#include "platform/system/console.h"
#include "platform/system/errors.h"
#include "platform/system/files.h"
#include "platform/system/fspath.h"
#include "platform/system/ownnames.h"

namespace fs = std::filesystem;

namespace {

// The characters of a name, each as one number (fspath.h).
std::vector<uint32_t> Characters(const std::string &text) { return SystemCharacters(text); }

// ---- globs
//
// A glob is compiled to a small automaton over characters and run on a
// path with every state it can be in at once, so that no glob takes more
// than (glob length) x (path length) steps, whatever its stars and braces.

const uint32_t kSlash = '/';

uint32_t Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
uint32_t OtherCase(uint32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    if (c >= 'a' && c <= 'z')
        return c - ('a' - 'A');
    return c;
}

struct CharSet {
    bool negate = false;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;

    bool holds(uint32_t c) const {
        return std::any_of(ranges.begin(), ranges.end(), [c](const auto &range) {
            return c >= range.first && c <= range.second;
        });
    }
};

// A glob's pieces: a character, '?', '*', '**' (ANY_RUN), '**/' (FOLDERS),
// a set, and the braces and commas of alternatives.
struct Token {
    enum Kind { CHARACTER, ONE, STAR, ANY_RUN, FOLDERS, SET, OPEN, COMMA, CLOSE } kind = CHARACTER;
    uint32_t character = 0;
    int set = -1;
};

bool IsSeparator(uint32_t c) { return c == kSlash || c == static_cast<uint32_t>(PATH_SEPARATOR); }

std::vector<Token> Tokens(const std::vector<uint32_t> &g, std::vector<CharSet> *sets) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < g.size();) {
        Token token;
        if (g[i] == '*') {
            size_t j = i;
            while (j < g.size() && g[j] == '*')
                ++j;
            if (j - i == 1) {
                token.kind = Token::STAR;
            } else if (j < g.size() && IsSeparator(g[j])) {
                token.kind = Token::FOLDERS;
                ++j;
            } else {
                token.kind = Token::ANY_RUN;
            }
            i = j;
        } else if (g[i] == '?' || g[i] == '{' || g[i] == ',' || g[i] == '}') {
            token.kind = g[i] == '?' ? Token::ONE : g[i] == '{' ? Token::OPEN
                                                 : g[i] == ',' ? Token::COMMA
                                                               : Token::CLOSE;
            token.character = g[i++];
        } else if (g[i] == '[') {
            CharSet set;
            size_t j = i + 1;
            set.negate = j < g.size() && (g[j] == '!' || g[j] == '^');
            if (set.negate)
                ++j;
            // A ']' first in the set is one of its characters.
            for (bool first = true; j < g.size() && (first || g[j] != ']'); first = false) {
                uint32_t low = g[j], high = low;
                if (j + 2 < g.size() && g[j + 1] == '-' && g[j + 2] != ']') {
                    high = g[j + 2];
                    j += 3;
                } else {
                    j += 1;
                }
                set.ranges.push_back({low, high});
            }
            if (j < g.size()) {
                token.kind = Token::SET;
                token.set = static_cast<int>(sets->size());
                sets->push_back(std::move(set));
                i = j + 1;
            } else { // a lone '[' stands for itself
                token.character = '[';
                ++i;
            }
        } else {
            token.character = IsSeparator(g[i]) ? kSlash : g[i];
            ++i;
        }
        tokens.push_back(token);
    }
    return tokens;
}

// Braces nested deeper stand for themselves, so that no glob can take the
// stack.
const size_t kDeepestBraces = 32;

// Braces that close and the commas between them keep their meaning; any
// other brace or comma stands for itself.
void PairBraces(std::vector<Token> *tokens) {
    const size_t kTooDeep = static_cast<size_t>(-1);
    std::vector<size_t> open;
    size_t paired = 0; // of those in `open`
    for (size_t k = 0; k < tokens->size(); ++k) {
        Token &token = (*tokens)[k];
        if (token.kind == Token::OPEN) {
            bool deep = paired >= kDeepestBraces;
            open.push_back(deep ? kTooDeep : k);
            paired += deep ? 0 : 1;
            if (deep)
                token.kind = Token::CHARACTER;
        } else if (token.kind == Token::CLOSE) {
            if (open.empty() || open.back() == kTooDeep)
                token.kind = Token::CHARACTER;
            else
                --paired;
            if (!open.empty())
                open.pop_back();
        }
    }
    for (size_t k : open)
        if (k != kTooDeep)
            (*tokens)[k].kind = Token::CHARACTER;
    int depth = 0;
    for (Token &token : *tokens) {
        if (token.kind == Token::OPEN)
            ++depth;
        else if (token.kind == Token::CLOSE)
            --depth;
        else if (token.kind == Token::COMMA && depth == 0)
            token.kind = Token::CHARACTER;
    }
}

// A glob as a tree: a sequence of pieces, a group (OPEN) holding its
// alternatives, each a sequence.
struct Node {
    Token token;
    std::vector<std::vector<Node>> alternatives;
};

std::vector<Node> Sequence(const std::vector<Token> &tokens, size_t *k) {
    std::vector<Node> sequence;
    while (*k < tokens.size() && tokens[*k].kind != Token::COMMA &&
           tokens[*k].kind != Token::CLOSE) {
        Node node;
        node.token = tokens[(*k)++];
        if (node.token.kind == Token::OPEN) {
            // Paired: each alternative ends at a comma or the closing brace.
            for (;;) {
                node.alternatives.push_back(Sequence(tokens, k));
                if (tokens[(*k)++].kind == Token::CLOSE)
                    break;
            }
        }
        sequence.push_back(std::move(node));
    }
    return sequence;
}

class Glob {
public:
    explicit Glob(const std::string &text) {
        std::vector<Token> tokens = Tokens(Characters(text), &sets_);
        PairBraces(&tokens);
        // A trailing '/' asks for a folder; "a/**/" is "a/**" then.
        if (!tokens.empty() && tokens.back().kind == Token::CHARACTER &&
            tokens.back().character == kSlash) {
            tokens.pop_back();
            foldersOnly_ = true;
        } else if (!tokens.empty() && tokens.back().kind == Token::FOLDERS) {
            tokens.back().kind = Token::ANY_RUN;
            foldersOnly_ = true;
        }
        bool anchored = std::any_of(tokens.begin(), tokens.end(), [](const Token &token) {
            return token.kind == Token::FOLDERS ||
                   (token.kind == Token::CHARACTER && token.character == kSlash);
        });
        if (!tokens.empty() && tokens.front().kind == Token::CHARACTER &&
            tokens.front().character == kSlash)
            tokens.erase(tokens.begin());
        // Not anchored: the last part at any depth, as if after "**/".
        if (!anchored) {
            Token folders;
            folders.kind = Token::FOLDERS;
            tokens.insert(tokens.begin(), folders);
        }
        size_t k = 0;
        std::vector<Node> sequence = Sequence(tokens, &k);
        State end;
        end.kind = State::END;
        start_ = BuildSequence(sequence, Add(end));
    }

    bool matches(const std::vector<uint32_t> &path, NameCase nameCase, bool folder) const {
        if (foldersOnly_ && !folder)
            return false;
        bool fold = nameCase == CASE_FOLDED;
        std::vector<unsigned> mark(states_.size(), 0);
        unsigned generation = 1;
        std::vector<int> current, next;
        Enter(start_, &current, &mark, generation);
        for (uint32_t c : path) {
            ++generation;
            next.clear();
            for (int s : current)
                if (Takes(states_[s], c, fold))
                    Enter(states_[s].out, &next, &mark, generation);
            current.swap(next);
            if (current.empty())
                return false;
        }
        return std::any_of(current.begin(), current.end(),
                           [&](int s) { return states_[s].kind == State::END; });
    }

private:
    // SPLIT goes on to each of `next` without taking a character; the others
    // take one and go on to `out`.
    struct State {
        enum Kind { SPLIT, CHARACTER, ONE, ANY, SET, END } kind = SPLIT;
        uint32_t character = 0;
        int set = -1;
        int out = -1;
        std::vector<int> next;
    };

    int Add(const State &state) {
        states_.push_back(state);
        return static_cast<int>(states_.size()) - 1;
    }
    int Taking(State::Kind kind, int out, uint32_t character = 0, int set = -1) {
        State state;
        state.kind = kind;
        state.out = out;
        state.character = character;
        state.set = set;
        return Add(state);
    }
    // A loop over characters of `kind`, then `out`.
    int Loop(State::Kind kind, int out) {
        int loop = Add(State());
        int take = Taking(kind, loop);
        states_[loop].next = {take, out};
        return loop;
    }

    // The states of `sequence` followed by the state `out`; built from the
    // end, so that each piece knows where it goes on to.
    int BuildSequence(const std::vector<Node> &sequence, int out) {
        for (auto node = sequence.rbegin(); node != sequence.rend(); ++node)
            out = Build(*node, out);
        return out;
    }
    int Build(const Node &node, int out) {
        const Token &token = node.token;
        switch (token.kind) {
        case Token::ONE:
            return Taking(State::ONE, out);
        case Token::SET:
            return Taking(State::SET, out, 0, token.set);
        case Token::STAR:
            return Loop(State::ONE, out);
        case Token::ANY_RUN:
            return Loop(State::ANY, out);
        case Token::FOLDERS: {
            // Nothing, or any characters up to a '/'.
            int slash = Taking(State::CHARACTER, out, kSlash);
            int loop = Loop(State::ANY, slash);
            State choice;
            choice.next = {out, loop};
            return Add(choice);
        }
        case Token::OPEN: {
            State choice;
            for (const std::vector<Node> &alternative : node.alternatives)
                choice.next.push_back(BuildSequence(alternative, out));
            return Add(choice);
        }
        default:
            return Taking(State::CHARACTER, out, token.character);
        }
    }

    bool Takes(const State &state, uint32_t c, bool fold) const {
        switch (state.kind) {
        case State::CHARACTER:
            return c == state.character || (fold && Lower(c) == Lower(state.character));
        case State::ONE:
            return c != kSlash;
        case State::ANY:
            return true;
        case State::SET: {
            const CharSet &set = sets_[state.set];
            bool in = set.holds(c) || (fold && set.holds(OtherCase(c)));
            return c != kSlash && in != set.negate;
        }
        default:
            return false;
        }
    }

    // Adds `s` and every state it reaches without taking a character.
    void Enter(int s, std::vector<int> *set, std::vector<unsigned> *mark,
               unsigned generation) const {
        std::vector<int> pending = {s};
        while (!pending.empty()) {
            int k = pending.back();
            pending.pop_back();
            if ((*mark)[k] == generation)
                continue;
            (*mark)[k] = generation;
            if (states_[k].kind == State::SPLIT)
                pending.insert(pending.end(), states_[k].next.rbegin(), states_[k].next.rend());
            else
                set->push_back(k);
        }
    }

    std::vector<State> states_;
    std::vector<CharSet> sets_;
    int start_ = -1;
    bool foldersOnly_ = false;
};

// ---- the walk

// The first 8 KiB of the file hold a NUL byte, as in ripgrep and grep. The
// file is looked at as the run reaches it, through its folder's hold and as
// the regular file found there only (a FIFO or device swapped in is never
// opened, a link never followed). A file that cannot be read is not held to
// be binary: the run says why.
bool HoldsNulByte(const std::string &path) {
    char buffer[8192];
    size_t total = 0;
    FileHandle file = g_fileOps->openFound(path.c_str(), nullptr, 0);
    if (!file)
        return false;
    uint32_t got = 0;
    while (total < sizeof buffer &&
           g_fileOps->read(file, buffer + total, static_cast<uint32_t>(sizeof buffer - total),
                           &got) &&
           got > 0)
        total += got;
    g_fileOps->close(file);
    return memchr(buffer, 0, total) != nullptr;
}

struct Entry {
    enum Kind { FOLDER, REGULAR, OTHER } kind;
    std::string name;
    fs::path path;
};

// Whether the file system ignores the case of names in `dir`: 1 when a name
// of its listing with its ASCII letters' case turned, which the listing does
// not hold, is found; 0 when not; -1 when no name of the listing can tell
// (none is plain ASCII with a letter).
int IgnoresCase(const fs::path &dir, const std::vector<Entry> &entries,
                const std::vector<std::string> &sortedNames) {
    for (const Entry &entry : entries) {
        if (entry.kind == Entry::OTHER ||
            std::any_of(entry.name.begin(), entry.name.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            continue;
        std::string turned = entry.name;
        for (char &c : turned)
            c = static_cast<char>(OtherCase(static_cast<unsigned char>(c)));
        if (turned == entry.name)
            continue;
        if (std::binary_search(sortedNames.begin(), sortedNames.end(), turned))
            return 0;
        std::string path = FromFilesystemPath(dir / ToFilesystemPath(turned));
        return PathExists(path.c_str()) ? 1 : 0;
    }
    return -1;
}

// What a listing gave, for ListEntries.
struct Listing {
    std::vector<Entry> *entries;
    const fs::path *dir;
    bool entered = true; // every name could be looked at
    int reason = 0;      // why one could not
};

void TakeListed(const char *name, unsigned kind, void *context) {
    Listing *listing = static_cast<Listing *>(context);
    if (!listing->entered)
        return; // the folder is given up from there on
    if (kind == LISTED_UNKNOWN) {
        listing->entered = false;
        listing->reason = errno;
        return;
    }
    Entry::Kind taken = kind == LISTED_FOLDER ? Entry::FOLDER
                        : kind == LISTED_FILE ? Entry::REGULAR
                                              : Entry::OTHER;
    listing->entries->push_back({taken, name, *listing->dir / ToFilesystemPath(name)});
}

// The entries of one folder, with what each name bears as the listing
// tells it (a look at the name only where the file system does not say);
// false (after a message naming it) when it cannot be listed to its end.
bool ListEntries(const fs::path &dir, const std::string &given, std::vector<Entry> *entries) {
    std::string shown = given;
    std::string reason;
    try {
        shown = FromFilesystemPath(dir);
        Listing listing{entries, &dir};
        bool listed = g_fileOps->listFolder(shown.c_str(), TakeListed, &listing);
        // A folder the user may list but not enter shows its names and
        // nothing of what they are.
        if (!listing.entered) {
            Say(Words("cannot enter the folder %1: %2",
                      {ShownPath(shown),
                       std::error_code(listing.reason, std::generic_category()).message()}));
            return false;
        }
        if (!listed)
            reason = std::error_code(errno, std::generic_category()).message();
        // A file system that says in its listing what each name bears lets
        // a folder that may not be entered show its files all the same: one
        // look at a name of it tells, for the whole folder.
        auto probe = std::find_if(entries->begin(), entries->end(),
                                  [](const Entry &entry) { return entry.kind != Entry::OTHER; });
        unsigned attributes = 0;
        if (reason.empty() && probe != entries->end() &&
            !GetPathAttributes(FromFilesystemPath(probe->path).c_str(), &attributes) &&
            errno != ENOENT) {
            int error = errno;
            entries->clear();
            Say(Words("cannot enter the folder %1: %2",
                      {ShownPath(shown), std::error_code(error, std::generic_category()).message()}));
            return false;
        }
    } catch (const std::exception &e) {
        reason = e.what();
    }
    if (reason.empty())
        return true;
    Say(Words("cannot list the folder %1: %2", {ShownPath(shown), reason}));
    return false;
}

// The binary test's looks, each file through a hold of its folder, which is
// taken once for all of the folder's files (they come together).
class FolderLooks {
public:
    explicit FolderLooks(const std::string &folder) : folder_(folder) {}
    ~FolderLooks() { Release(); }

    bool IsBinary(const std::string &dir, const std::string &name) {
        if (!dir_ || dir != *dir_) {
            Release();
            dir_ = dir;
            // As the run holds it: no link followed below the folder given.
            size_t from = dir.compare(0, folder_.size(), folder_) == 0 ? folder_.size()
                                                                        : dir.size();
            char named[4096];
            hold_ = g_fileOps->holdFolder(dir.c_str(), from, named, sizeof named);
            if (hold_)
                held_ = named;
        }
        return hold_ &&
               HoldsNulByte(FromFilesystemPath(ToFilesystemPath(held_) / ToFilesystemPath(name)));
    }

private:
    void Release() {
        if (hold_)
            g_fileOps->releaseFolder(hold_);
        hold_ = nullptr;
    }

    std::string folder_;
    std::optional<std::string> dir_; // the folder held, once one is
    std::string held_;
    FileHandle hold_ = nullptr;
};

// What the walk does with an entry, by the choice's rules but the one that
// reads the file (binary), in the order they are counted.
class Chooser {
public:
    enum Verdict { TAKEN, OWN_FILE, HIDDEN, EXCLUDED, NEVER };

    explicit Chooser(const PathChoice &choice)
        : choice_(choice), includes_(choice.includes.begin(), choice.includes.end()),
          excludes_(choice.excludes.begin(), choice.excludes.end()) {}

    // `names`: the folder's, sorted.
    Verdict verdict(const Entry &entry, const std::string &relative,
                    const std::vector<std::string> &names, NameCase nameCase) const {
        if (entry.kind == Entry::OTHER)
            return NEVER; // links, FIFOs, devices: never followed, never counted
        bool folder = entry.kind == Entry::FOLDER;
        if (!folder && IsOwnFileBeside(entry.name, names, choice_.includeBackups))
            return OWN_FILE;
        if (!choice_.hidden && entry.name[0] == '.')
            return HIDDEN;
        std::vector<uint32_t> path = Characters(relative);
        auto matches = [&](const Glob &glob) { return glob.matches(path, nameCase, folder); };
        if (std::any_of(excludes_.begin(), excludes_.end(), matches))
            return EXCLUDED;
        if (!folder && !includes_.empty() &&
            std::none_of(includes_.begin(), includes_.end(), matches))
            return EXCLUDED;
        return TAKEN;
    }

private:
    const PathChoice &choice_;
    std::vector<Glob> includes_, excludes_;
};

} // namespace

bool GlobMatches(const std::string &glob, const std::string &path, NameCase nameCase,
                 bool folder) {
    return Glob(glob).matches(Characters(path), nameCase, folder);
}

// A run's working files and journals are never a user's files, whatever is
// beside them (only a killed run leaves them); a backup is ours when its
// file is beside it. The names are those of platform/system/ownnames.h.
bool IsOwnFileBeside(const std::string &name, const std::vector<std::string> &names,
                     bool includeBackups) {
    OwnName own = ClassifyOwnName(name);
    switch (own.kind) {
    case OwnKind::None:
        return false;
    case OwnKind::Backup:
        if (includeBackups)
            return false;
        if (std::binary_search(names.begin(), names.end(), own.of))
            return true;
        return FileNamesIgnoreCase() &&
               std::any_of(names.begin(), names.end(),
                           [&](const std::string &other) { return SameFileName(other, own.of); });
    default:
        return true;
    }
}

std::string PassedOverLine(const PassedOver &passed) {
    std::string line;
    for (const std::string &part :
         {passed.hidden ? Words("%1 hidden", {std::to_string(passed.hidden)}) : "",
          passed.binary ? Words("%1 binary", {std::to_string(passed.binary)}) : "",
          passed.excluded ? Words("%1 excluded", {std::to_string(passed.excluded)}) : "",
          passed.ownFiles ? CountWords(static_cast<long long>(passed.ownFiles), "%1 own file",
                                       "%1 own files")
                          : ""})
        if (!part.empty())
            line += (line.empty() ? Words("passed over: ") : Words(", ")) + part;
    return line.empty() ? line : line + "\r\n";
}

std::string PassedOverJson(const PassedOver &passed) {
    return "\"passed_over\":{\"hidden\":" + std::to_string(passed.hidden) +
           ",\"binary\":" + std::to_string(passed.binary) +
           ",\"excluded\":" + std::to_string(passed.excluded) +
           ",\"own_files\":" + std::to_string(passed.ownFiles) + "}";
}

bool ListFolder(const std::string &folder, const PathChoice &choice,
                std::vector<std::string> *files, PassedOver *passed) {
    Chooser chooser(choice);
    fs::path root;
    try {
        root = ToFilesystemPath(folder);
    } catch (const std::exception &e) {
        Say(Words("cannot list the folder %1: %2", {ShownPath(folder), e.what()}));
        return false;
    }
    struct Pending {
        fs::path dir;
        std::string relative; // under the root, '/' between the parts
    };
    // Folder by folder, so that one that cannot be listed (a subfolder the
    // user may not read) costs only its own files, and one passed over is
    // never looked into.
    std::vector<Pending> pending = {{root, ""}};
    // Only the paths chosen are kept: the binary test is made folder by
    // folder, as each is listed.
    std::vector<std::string> chosen;
    FolderLooks looks(folder);
    bool listedAll = true;
    int ignoresCase = -1; // until a folder tells
    while (!pending.empty()) {
        Pending at = std::move(pending.back());
        pending.pop_back();
        std::vector<Entry> entries;
        if (!ListEntries(at.dir, folder, &entries))
            listedAll = false;
        std::vector<std::string> names;
        for (const Entry &entry : entries)
            names.push_back(entry.name);
        std::sort(names.begin(), names.end());
        if (ignoresCase < 0)
            ignoresCase = IgnoresCase(at.dir, entries, names);
        NameCase nameCase = ignoresCase > 0 ? CASE_FOLDED : CASE_EXACT;
        std::vector<const Entry *> taken; // the folder's files chosen by name
        for (const Entry &entry : entries) {
            std::string relative =
                at.relative.empty() ? entry.name : at.relative + "/" + entry.name;
            switch (chooser.verdict(entry, relative, names, nameCase)) {
            case Chooser::TAKEN:
                if (entry.kind == Entry::FOLDER)
                    pending.push_back({entry.path, relative});
                else
                    taken.push_back(&entry);
                break;
            case Chooser::OWN_FILE:
                ++passed->ownFiles;
                break;
            case Chooser::HIDDEN:
                ++passed->hidden;
                break;
            case Chooser::EXCLUDED:
                ++passed->excluded;
                break;
            case Chooser::NEVER:
                break;
            }
        }
        // Last, as the one test that reads the file.
        std::string dir = taken.empty() ? "" : FromFilesystemPath(at.dir);
        for (const Entry *file : taken) {
            if (!choice.binary && looks.IsBinary(dir, file->name))
                ++passed->binary;
            else
                chosen.push_back(FromFilesystemPath(file->path));
        }
    }
    std::sort(chosen.begin(), chosen.end());
    files->insert(files->end(), std::make_move_iterator(chosen.begin()),
                  std::make_move_iterator(chosen.end()));
    return listedAll;
}

namespace {

void SayListUnread(const std::string &file) {
    std::string reason = LastSystemError();
    Say(reason.empty() ? Words("cannot read the list of files %1", {ShownPath(file)})
                       : Words("cannot read the list of files %1 (%2)", {ShownPath(file), reason}));
}

} // namespace

bool ReadPathList(const std::string &file, bool nulSeparated, std::vector<std::string> *paths) {
    ClearSystemError();
    FILE *stream = stdin;
    if (file != "-")
        stream = fopen(file.c_str(), "rb");
    else
        UseBinaryStream(stdin);
    if (!stream) {
        SayListUnread(file);
        return false;
    }
    std::string bytes;
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, got);
    bool failed = ferror(stream) != 0;
    if (stream != stdin)
        fclose(stream);
    if (failed) {
        SayListUnread(file);
        return false;
    }
    char separator = nulSeparated ? '\0' : '\n';
    size_t start = 0;
    size_t line = 1;
    while (start < bytes.size()) {
        size_t end = bytes.find(separator, start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string path = bytes.substr(start, end - start);
        // Lists written on Windows end their lines with CR LF; no name
        // there holds a CR.
        if (!nulSeparated && kLineEnd[0] == '\r' && !path.empty() && path.back() == '\r')
            path.pop_back();
        // c_str() would cut such a path at the NUL: a list of find -print0
        // read as lines would run on its first file alone.
        if (path.find('\0') != std::string::npos) {
            Say(Words("the list of files %1 holds a NUL byte in line %2: for PATHs separated by "
                      "NUL bytes (find -print0), add -0",
                      {ShownPath(file), std::to_string(line)}));
            return false;
        }
        if (!path.empty())
            paths->push_back(path);
        start = end + 1;
        ++line;
    }
    return true;
}
