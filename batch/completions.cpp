/*
 * Turns the table of options into completion scripts for bash, zsh and fish. Each of the three
 * builders walks OptionTable() once, takes an entry's names, number of values and kind of value,
 * and sets the text made from them into a fixed script held in raw string literals. The zsh and
 * fish texts also carry a shortened help, quoted for the shell that reads it. Server names are not
 * written into the scripts, which run the program with --list-servers when a completion is asked
 * for.
 */
#include "batch/completions.h"

#include <string.h>

#include <vector>

#include "batch/options.h"

namespace {

// None stands both for an option without values and for one whose values cannot be offered;
// ValueCount tells the two apart.
enum class ValueKind { None, File, Server };

// What the values of an option are, for offering them.
ValueKind KindOf(const OptionSpec &option) {
    if (option.id == OptionId::Server)
        return ValueKind::Server;
    // The whole text has to match, so an option of several values, such as "FILE FILE", counts as
    // None. `values` must not be null, even for an option that takes nothing.
    if (strcmp(option.values, "FILE") == 0)
        return ValueKind::File;
    return ValueKind::None;
}

// The option's help in a few words: its first clause (to a ';' or the end
// of a sentence outside brackets), or, for a long one, up to its first
// colon past the start or its last word before 70 bytes.
std::string Summary(const OptionSpec &option) {
    std::string text;
    // A line break becomes a space so that the description stays on one line of the script, and so
    // that a full stop at the end of a help line is seen as the end of a sentence below.
    for (const char *p = option.help; *p; ++p)
        text += *p == '\n' ? ' ' : *p;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        // "Cut (a; b) files; more" ends at the second ';', as depth is 1 at the first. A full stop
        // needs a space after it, so "a.html" does not cut the text.
        if (depth == 0 && (c == ';' || (c == '.' && i + 1 < text.size() && text[i + 1] == ' '))) {
            text.resize(i);
            break;
        }
    }
    // Takes off a full stop that ended the whole help, which the loop above passes over, and marks
    // left before the cut.
    while (!text.empty() && strchr(";:,. ", text.back()))
        text.pop_back();
    const size_t longest = 70;
    if (text.size() > longest) {
        size_t colon = std::string::npos;
        depth = 0;
        for (size_t i = 0; i + 1 < longest && colon == std::string::npos; ++i) {
            depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
            // A colon in the first 20 bytes would leave little more than a label, so it is passed
            // over. Reading i + 1 is in range, the text being longer than 70 bytes here.
            if (depth == 0 && i >= 20 && text[i] == ':' && text[i + 1] == ' ')
                colon = i;
        }
        size_t space = text.rfind(' ', longest);
        // Without a colon, npos fails the comparison and the cut falls on a space, never inside a
        // word. Without a space either, the text stays whole and still gets the dots.
        text = colon < longest ? text.substr(0, colon) : text.substr(0, space) + "...";
    }
    return text;
}

// The option's names, as typed: "-j", "--jobs".
std::vector<std::string> Names(const OptionSpec &option) {
    // An entry with neither name gives an empty list, which the callers pass over.
    std::vector<std::string> names;
    if (option.shortName)
        names.push_back(std::string("-") + option.shortName);
    if (option.longName && option.longName[0])
        names.push_back(std::string("--") + option.longName);
    return names;
}

// Inside single quotes, for zsh and fish: a quote ends them, is escaped
// and opens them again (zsh); fish takes \' and \\.
std::string ZshQuoted(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

// Works in a single pass, so the backslashes it adds are not escaped again. The caller writes the
// enclosing quotes.
std::string FishQuoted(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// _arguments gives brackets and colons a meaning of their own.
std::string ZshDescription(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\')
            out += '\\';
        out += c;
    }
    // Quoting comes last: done first, the backslash in its '\'' would be doubled by the loop
    // above.
    return ZshQuoted(out);
}

} // namespace

std::string BashCompletion() {
    std::string takes, kinds, words;
    for (const OptionSpec &option : OptionTable()) {
        ValueKind kind = KindOf(option);
        for (const std::string &name : Names(option)) {
            words += (words.empty() ? "" : " ") + name;
            // With one value, -j and --jobs give " [-j]=1 [--jobs]=1", the body of a bash
            // associative array. Options without values are listed too, with 0.
            takes += " [" + name + "]=" + std::to_string(ValueCount(option));
            if (kind != ValueKind::None)
                kinds += " [" + name + "]=" + (kind == ValueKind::File ? "file" : "server");
        }
    }
    // The ")" just before SH" belongs to the literal's delimiter, so the script reads "takes=(
    // [-j]=1 )". Its loop steps over each option with its values: for "-j" and then the cursor, i
    // = 1, n = 1 and cword = 2, so the cursor is on a value of -j; for "-j4" n drops to 0 and the
    // next word is free. The loop stops before the cursor's word, so a "--name=value" being typed
    // is known only from split.
    return R"SH(# bash completion for sivrane-batch, made from its table of options.

# The servers of the settings file the command line names (--settings) or
# the one the program finds, as --list-servers gives them.
_sivrane_batch_servers()
{
    local program=$1 settings=$2 name
    [[ $program == \~/* ]] && program=$HOME/${program#\~/}
    [[ $settings == \~/* ]] && settings=$HOME/${settings#\~/}
    local -a given=()
    [[ -n $settings ]] && given=(--settings "$settings")
    while IFS= read -r name; do
        [[ $name == "$cur"* ]] || continue
        if [[ $name == *[^A-Za-z0-9._@%+=:,/-]* ]]; then
            COMPREPLY+=("$(printf '%q' "$name")")
        else
            COMPREPLY+=("$name")
        fi
    done < <("$program" "${given[@]}" --list-servers 2>/dev/null)
}

_sivrane_batch()
{
    local cur prev words cword split
    _init_completion -s || return

    # How many values each option takes, and what they are.
    local -A takes=()SH" + takes + R"SH( )
    local -A kind=()SH" + kinds + R"SH( )
    local options=')SH" + words + R"SH('

    # Which option, if any, the word under the cursor is a value of: the
    # words before it read as the program reads them.
    local i=1 word rest c n settings= value_of= ended=
    while (( i < cword )); do
        word=${words[i]} n=0
        if [[ -n $ended || $word != -?* ]]; then
            :
        elif [[ $word == -- ]]; then
            ended=1
        elif [[ $word == --*=* ]]; then
            n=$(( ${takes[${word%%=*}]:-1} - 1 ))
            (( n < 0 )) && n=0 # a value given to an option that takes none
            [[ ${word%%=*} == --settings ]] && settings=${word#*=}
            word=${word%%=*}
        elif [[ $word == --* ]]; then
            n=${takes[$word]:-0}
            [[ $word == --settings ]] && settings=${words[i+1]}
        else
            rest=${word#-}
            while [[ -n $rest ]]; do
                c=-${rest:0:1} rest=${rest:1}
                n=${takes[$c]:-0}
                if (( n > 0 )); then
                    word=$c
                    [[ -n $rest ]] && n=$(( n - 1 ))
                    break
                fi
            done
        fi
        if (( n > 0 && i + n >= cword )); then
            value_of=$word
            break
        fi
        (( i += n + 1 ))
    done
    [[ $split == true ]] && value_of=$prev

    COMPREPLY=()
    if [[ -n $value_of ]]; then
        case ${kind[$value_of]:-} in
            server) _sivrane_batch_servers "${words[0]}" "$settings" ;;
            file) _filedir ;;
        esac
    elif [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _filedir
    fi
} &&
    complete -F _sivrane_batch sivrane-batch
)SH";
}

std::string ZshCompletion() {
    std::string specs;
    for (const OptionSpec &option : OptionTable()) {
        std::vector<std::string> names = Names(option);
        if (names.empty())
            continue;
        size_t count = ValueCount(option);
        // Help and version end the command: nothing else after them.
        bool alone = option.id == OptionId::Help || option.id == OptionId::Version;
        // The "*" lets _arguments offer the option again after it has been used.
        std::string exclusion = alone ? "(- *)" : "*";
        std::string values;
        std::string valueNames = option.values;
        for (size_t k = 0; k < count; ++k) {
            size_t space = valueNames.find(' ');
            // Takes one placeholder per round: "A B" with two values gives A, then B. If the words
            // run out, npos takes the rest and later names are empty.
            std::string value = valueNames.substr(0, space);
            valueNames = space == std::string::npos ? "" : valueNames.substr(space + 1);
            // For _arguments a lone space means that a value is due but there are no matches to
            // offer.
            std::string action = " ";
            if (KindOf(option) == ValueKind::File)
                action = "_files";
            else if (KindOf(option) == ValueKind::Server)
                action = "_sivrane_batch_servers";
            values += ":" + ZshDescription(value) + ":" + action;
        }
        std::string description = "[" + ZshDescription(Summary(option)) + "]";
        for (const std::string &name : names) {
            // -j4 and -j 4; --jobs=4 and --jobs 4.
            std::string form = name;
            // "=" and "+" let the value stand in the same word or the next. A long option of
            // several values gets no mark, so its values are looked for in the words after it.
            if (count > 0)
                form += name[1] == '-' ? (count == 1 ? "=" : "") : "+";
            // Ends in a backslash and a line break to continue the _arguments command, which the
            // '*:path:_files' line after the specs closes.
            specs += "  '" + exclusion + form + description + values + "' \\\n";
        }
    }
    // The (I) subscript gives 0 when --settings is not a word of its own, and then the
    // --settings=... form is tried. The ~ flag has a leading tilde expanded, as the words are
    // taken as typed.
    return R"SH(#compdef sivrane-batch
# zsh completion for sivrane-batch, made from its table of options.

# The servers of the settings file the command line names (--settings) or
# the one the program finds, as --list-servers gives them.
_sivrane_batch_servers() {
  local -a given servers
  local i=${words[(I)--settings]}
  if (( i > 0 && i < $#words )); then
    given=(--settings ${~words[i+1]})
  elif [[ -n ${words[(r)--settings=*]} ]]; then
    given=(--settings ${~${words[(r)--settings=*]}#--settings=})
  fi
  servers=(${(f)"$(_call_program servers ${~words[1]} $given --list-servers 2>/dev/null)"})
  _wanted servers expl server compadd -a servers
}

_arguments -s -S \
)SH" + specs + R"SH(  '*:path:_files'
)SH";
}

std::string FishCompletion() {
    std::string lines;
    for (const OptionSpec &option : OptionTable()) {
        if (Names(option).empty())
            continue;
        std::string line = "complete -c sivrane-batch";
        if (option.shortName)
            line += std::string(" -s ") + option.shortName;
        if (option.longName && option.longName[0])
            line += std::string(" -l ") + option.longName;
        // An option without values is sent to None whatever its kind, so it gets neither -r nor
        // -x.
        switch (ValueCount(option) ? KindOf(option) : ValueKind::None) {
        case ValueKind::File:
            line += " -r -F";
            break;
        case ValueKind::Server:
            line += " -x -a '(__sivrane_batch_servers)'";
            break;
        case ValueKind::None:
            // The option needs a value that cannot be listed: -x asks for one and keeps fish from
            // offering file names.
            if (ValueCount(option))
                line += " -x";
            break;
        }
        lines += line + " -d '" + FishQuoted(Summary(option)) + "'\n";
    }
    // The function is written ahead of the lines that name it. Its call stands in single quotes
    // there, so fish runs it at each completion, not when the file is loaded. The test against the
    // count makes sure that a token follows --settings before it is read.
    return R"SH(# fish completion for sivrane-batch, made from its table of options.

# The servers of the settings file the command line names (--settings) or
# the one the program finds, as --list-servers gives them.
function __sivrane_batch_servers
    set -l tokens (commandline -opc)
    set -l given
    set -l i (contains -i -- --settings $tokens)
    if test -n "$i"; and test $i -lt (count $tokens)
        set given --settings $tokens[(math $i + 1)]
    else
        for token in $tokens
            string match -q -- '--settings=*' $token
            and set given --settings (string replace -- '--settings=' '' $token)
        end
    end
    $tokens[1] $given --list-servers 2>/dev/null
end

)SH" + lines;
}
