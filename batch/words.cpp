/*
 * Gives the program's messages in the user's language and fills in their arguments. Words takes
 * the English text as the key, looks for it in the table when InJapanese says so, and then puts
 * the arguments in place of %1 to %9 in whichever text was chosen. The key is compared as a whole,
 * so a text in a caller and its entry here have to agree to the letter. A text without an entry is
 * no error: it goes out in English. CountWords chooses between a singular and a plural text and
 * leaves the rest to Words.
 */
#include "batch/words.h"

#include <string.h>

#include "platform/system/environment.h"

namespace {

// One text in both languages. The English is the key with its placeholders still in it, not the
// finished message. The Japanese may use the same numbers in another order: "%1 of %2 files" turns
// into a sentence that begins with %2, because a number names an argument and not a position. A
// number used on one side only would lose an argument or show one that the other language lacks.
struct Translation {
    const char *english;
    const char *japanese;
};

// Every text of ours that a user reads, but --help's; the Windows build
// carries them in its code page, as every other text.
const Translation kJapanese[] = {
    // The log.
    {"rules: server %1 of the settings file %2", "ルール: 設定ファイル %2 のサーバー %1"},
    {"rules: %1 given with --cut", "ルール: --cut で指定された %1 個"},
    {"would write %1 file (a dry run: nothing was written)",
     "%1個のファイルを書き込むところでした (ドライラン: 何も書き込んでいません)。"},
    {"would write %1 files (a dry run: nothing was written)",
     "%1個のファイルを書き込むところでした (ドライラン: 何も書き込んでいません)。"},
    {"passed over: ", "対象外: "},
    {", ", "、"},
    {"%1 hidden", "隠しファイル %1"},
    {"%1 binary", "バイナリ %1"},
    {"%1 excluded", "除外 %1"},
    {"%1 own file", "Sivrane のファイル %1"},
    {"%1 own files", "Sivrane のファイル %1"},
    // A file's errors.
    {"cannot open", "開けません"},
    {"is a folder (use -r)", "フォルダーです (-r で中のファイルを処理します)"},
    {"not writable", "書き込みできません"},
    {"No such file or directory", "ファイルもフォルダーもありません"},
    {"out of memory", "メモリが足りません"},
    {"cannot close it after reading", "読み込んだ後に閉じられません"},
    {"out of memory while cutting; left as it was", "置換中にメモリが足りなくなりました。元のままです"},
    {"cannot make the backup", "バックアップファイルを作成できません"},
    {"left as it was, since no backup could be made",
     "バックアップファイルを作成できないため、元のままです"},
    {"written, but closing it failed", "書き込みましたが、閉じられませんでした"},
    {"path too long (260 bytes or more)", "パスが長すぎます (260 バイト以上)"},
    {"cannot get its size, or it is 4 GiB or more",
     "ファイルサイズを取得できないか、4GB 以上です"},
    {"cannot read it all; left as it was", "すべては読み込めません。元のままです"},
    {"cannot write it; it is as it was", "書き込めません。元のままです"},
    {"cannot write it, nor put its old content back",
     "書き込めず、元の内容に戻すこともできませんでした"},
    {"changed after it was read; left as it was", "読み込んだ後に変更されました。元のままです"},
    {"cannot undo the stopped write of an earlier run; left as it was",
     "中断された前回の書き込みを元に戻せません。元のままです"},
    {"too many regions to count; left as it was", "置換回数が多すぎて記録できません。元のままです"},
    {"the server has more than 20 rules; no file was changed",
     "サーバーのルール数が上限の 20 を超えています。どのファイルも変更していません"},
    {"%1: put back the content it had before an earlier run was stopped while it wrote the file",
     "%1: 書き込み中に中断された前回の実行の前の内容に戻しました"},
    // The run as a whole.
    {"no file to process", "処理するファイルがありません"},
    {"cannot write the log to standard output", "ログを標準出力に書き込めません"},
    {"cannot write the log to standard output (%1)", "ログを標準出力に書き込めません (%1)"},
    {"interrupted after the last file: %1 file was worked on",
     "最後のファイルの後で中断されました: %1個のファイルを処理しました"},
    {"interrupted after the last file: %1 files were worked on",
     "最後のファイルの後で中断されました: %1個のファイルを処理しました"},
    {"stopped after the last file: %1 file was worked on",
     "最後のファイルの後で停止しました: %1個のファイルを処理しました"},
    {"stopped after the last file: %1 files were worked on",
     "最後のファイルの後で停止しました: %1個のファイルを処理しました"},
    {"interrupted after %1 of %2 files; the others were left as they were",
     "%2個中%1個のファイルの後で中断されました。残りは元のままです"},
    {"stopped after %1 of %2 files; the others were left as they were",
     "%2個中%1個のファイルの後で停止しました。残りは元のままです"},
    {"path too long (260 bytes or more): %1", "パスが長すぎます (260 バイト以上): %1"},
    // The folders and lists of files.
    {"cannot enter the folder %1: %2", "フォルダー %1 に入れません (%2)"},
    {"cannot list the folder %1: %2", "フォルダー %1 の一覧を取得できません (%2)"},
    {"cannot read the list of files %1", "ファイルの一覧 %1 を読み込めません"},
    {"cannot read the list of files %1 (%2)", "ファイルの一覧 %1 を読み込めません (%2)"},
    {"the list of files %1 holds a NUL byte in line %2: for PATHs separated by NUL bytes "
     "(find -print0), add -0",
     "ファイルの一覧 %1 の %2 行目に NUL バイトがあります: NUL バイトで区切られた一覧 "
     "(find -print0) には -0 を付けてください"},
    // --restore.
    {"no backup of %1 to restore", "%1 には戻すバックアップファイルがありません"},
    {"would restore %1 from %2", "%1 を %2 から戻すところでした"},
    {"restored %1 from %2", "%1 を %2 から戻しました"},
    {"%1 was changed after the run that made %2: not put back (--force puts it back all the "
     "same)",
     "%1 は %2 を作った実行の後に変更されています: 戻しません (--force で戻します)"},
    {"%1 is not put back: it is not the file owner's alone",
     "%1 は戻しません: ファイルの所有者だけのものではありません"},
    // The settings and the server.
    {"no server: no settings file (Sivrane2.ini or Sivrane.ini) in any of the folders looked "
     "in, in this order:",
     "サーバーがありません: 次のどのフォルダーにも設定ファイル (Sivrane2.ini か Sivrane.ini) "
     "がありません (この順に探しました):"},
    {"to start from the example: mkdir -p ~/.config/sivrane && cp %1 ~/.config/sivrane/",
     "例から始めるには: mkdir -p ~/.config/sivrane && cp %1 ~/.config/sivrane/"},
    {"to start from the example: put the Sivrane.ini of the zip next to the program",
     "例から始めるには: zip の Sivrane.ini をプログラムと同じフォルダーに置いてください"},
    {"or give the rules on the command line: --cut START END",
     "またはルールをコマンドラインで指定してください: --cut START END"},
    {"no server: the settings file %1 lists none",
     "サーバーがありません: 設定ファイル %1 にはサーバーがありません"},
    {"settings file not found: %1", "設定ファイルが見つかりません: %1"},
    {"settings file is not a regular file: %1", "設定ファイルが通常のファイルではありません: %1"},
    {"settings file path too long (260 bytes or more in full): %1",
     "設定ファイルのパスが長すぎます (フルパスで 260 バイト以上): %1"},
    {"unknown server: %1", "そのようなサーバーはありません: %1"},
    {"the name is shown for several servers, none of them named so exactly: %1",
     "この名前で表示されるサーバーは複数ありますが、どれもこの名前そのものではありません: %1"},
    {"the server %1 has no rules: the settings file %2 has no section [%1], or its SNo is not "
     "above 0",
     "サーバー %1 にはルールがありません: 設定ファイル %2 にセクション [%1] がないか、SNo "
     "が 0 以下です"},
    // The options.
    {"usage: %1 (see sivrane-batch --help)", "使い方: %1 (詳しくは sivrane-batch --help)"},
    {"unknown option: %1", "不明なオプションです: %1"},
    {"option %1 takes no argument", "オプション %1 は値を取りません"},
    {"option %1 needs an argument", "オプション %1 には値が必要です"},
    {"option %1 needs %2 arguments: %3", "オプション %1 には %2 個の値が必要です: %3"},
    {"option %1: a character of its value has no form in the system's code page: %2",
     "オプション %1: 値の文字にシステムのコードページにないものがあります: %2"},
    {"%1 needs a number of files from 1 to 1024: %2",
     "%1 には 1 から 1024 までのファイル数を指定してください: %2"},
    {"--with gives the replacement of the --cut just before it",
     "--with は直前の --cut の置換文字列を指定します"},
    {"--cut gives the rules itself: it takes no --server or --settings",
     "--cut はルールそのものを指定します: --server や --settings とは一緒に使えません"},
    {"--cut is for runs, not --list-servers or --restore",
     "--cut は置換の実行用です: --list-servers や --restore とは一緒に使えません"},
    {"at most 20 --cut rules, as in a server: %1 given",
     "--cut のルールはサーバーと同じく 20 個までです: %1 個指定されました"},
    {"--cut needs a START and an END that are not empty",
     "--cut には空でない START と END が必要です"},
    {"a --cut or --with value is longer than 255 bytes: %1",
     "--cut か --with の値が 255 バイトより長いです: %1"},
    {"--include, --exclude, --include-backups, --hidden and --binary choose files under "
     "folders: they need -r",
     "--include、--exclude、--include-backups、--hidden、--binary はフォルダーの中の"
     "ファイルを選びます: -r が必要です"},
    {"-0 says how --files-from separates its PATHs: it needs --files-from",
     "-0 は --files-from の PATH の区切りを指定します: --files-from が必要です"},
    {"--force puts a backup back over a later change: it needs --restore",
     "--force は後の変更の上にバックアップファイルを戻します: --restore が必要です"},
    {"--diff and --json both write to standard output: choose one",
     "--diff と --json はどちらも標準出力に書きます: どちらか一方にしてください"},
    {"--list-servers takes no PATH", "--list-servers には PATH を指定できません"},
    {"--restore shows what it restores; --diff and --json are for runs",
     "--restore は戻したものを表示します。--diff と --json は置換の実行用です"},
    {"--check is for runs, not --restore or --list-servers",
     "--check は置換の実行用です: --restore や --list-servers とは一緒に使えません"},
    {"no PATH given", "PATH が指定されていません"},
    // The filter (PATH -).
    {"- (standard input to standard output) goes alone: no other PATH and no --files-from (a "
     "file named - is ./-)",
     "- (標準入力から標準出力へ) はそれだけで指定します: ほかの PATH や --files-from "
     "とは一緒に使えません (- という名前のファイルは ./- と指定します)"},
    {"-r walks folders: it takes no - (standard input)",
     "-r はフォルダーをたどります: - (標準入力) とは一緒に使えません"},
    {"--restore puts backups back: - (standard input) has none",
     "--restore はバックアップファイルを戻します: - (標準入力) にはありません"},
    {"with -, standard output gets the cut text: --diff and --json need -n or --check",
     "- では標準出力に置換後の文字列が出ます: --diff と --json には -n か --check が必要です"},
};

} // namespace

// Asks for the locale at each call and keeps nothing, so a caller that needs one answer for its
// whole life has to store it, as OutputSink does in japanese_.
bool InJapanese() {
    std::string locale = MessagesLocale();
    // "ja" has to be the whole language part: "ja", "ja_JP.UTF-8", "ja.UTF-8" and "ja@x" match,
    // while "jam" does not. A locale shorter than two characters fails the first comparison, and
    // the size is tested before locale[2], so that character is read only where there is one.
    return locale.compare(0, 2, "ja") == 0 && (locale.size() == 2 || locale[2] == '_' ||
                                               locale[2] == '.' || locale[2] == '@');
}

std::string Words(const char *english, std::initializer_list<std::string> args) {
    // Stays the caller's text unless an entry is found below, which is how a text without a
    // translation still comes out. The text must be a NUL-terminated string and not null, as both
    // strcmp and the loop over it read up to the NUL.
    const char *text = english;
    if (InJapanese())
        for (const Translation &translation : kJapanese)
            if (strcmp(translation.english, english) == 0) {
                // The first entry with this key wins, so a second one for the same English text
                // would have no effect.
                text = translation.japanese;
                break;
            }
    // The result is built in one pass over the chosen text. Arguments are added to the output and
    // are not scanned again, so a path that itself contains "%1" appears as it is.
    std::string out;
    for (const char *p = text; *p; ++p) {
        // n is the argument's index, counted from 0, or args.size() to say that this is no
        // placeholder. With two arguments "%2" gives 1 and is replaced, while "%3" gives 2, fails
        // the test below and stays in the text as it stands. A '%' at the very end is handled too,
        // since p[1] is then the terminating NUL. Only one digit is read: "%12" is the first
        // argument followed by a 2.
        size_t n = p[0] == '%' && p[1] >= '1' && p[1] <= '9' ? static_cast<size_t>(p[1] - '1')
                                                             : args.size();
        if (n < args.size()) {
            out += args.begin()[n];
            // Steps onto the digit; the loop's own step then moves past it.
            ++p;
        } else {
            // Copying byte by byte keeps Japanese characters whole, since neither UTF-8 nor
            // Shift_JIS has a '%' byte inside a longer character.
            out += *p;
        }
    }
    return out;
}

// Only exactly 1 takes the singular, so 0 gives "0 files written". Both texts receive the number
// as %1. The choice is made on the English texts before the lookup, so the table needs an entry
// for each of the two, even where the Japanese is the same.
std::string CountWords(long long count, const char *one, const char *many) {
    return Words(count == 1 ? one : many, {std::to_string(count)});
}
