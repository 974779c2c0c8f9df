// Texts the user must see, written out here rather than taken from the
// program, so that a changed text fails the tests. Shared by the flow tests
// and the end-to-end tests of the Windows program.
#pragma once
#include <string>
#include <utility>
#include <vector>

inline constexpr char kOpenFailed[] = "FName\r\nCreateFile 関数が失敗しました";
inline constexpr char kNoMemory[] = "FName\r\nメモリの確保に失敗しました";
inline constexpr char kCloseFailed[] = "FName\r\nError CloseHandle";
inline constexpr char kCutNoMemory[] = "FName\r\n置換中にメモリの確保に失敗しました";
inline constexpr char kBackupFailed[] = "FName\r\nバックアップファイル作成に失敗しました。\r\n"
                                        "バックアップファイルは作成されませんでした。";
inline constexpr char kBackupNotReplaced[] = "FName\r\nバックアップファイル作成に失敗したため、\r\n"
                                             "置換作業は行われませんでした。";
inline constexpr char kLogNoMemory[] = "結果表示のためのメモリ確保に失敗したため、\r\n"
                                       "結果表示は正常に行われません。";

// The log's first two lines (76 bytes in Shift-JIS).
inline constexpr char kLogHeader[] = "置換回数\tファイルパス\r\n"
                                     "-----------------------------------------------------";

// The log text for a list of (count, path) lines and a processed count.
inline std::string ExpectedLog(const std::vector<std::pair<int, std::string>> &lines,
                               int processed) {
    std::string log = kLogHeader;
    for (const auto &[count, path] : lines)
        log += "\r\n" + std::to_string(count) + "回\t" + path;
    return log + "\r\n-----------------------------------------------------\r\n" +
           std::to_string(processed) + "個のファイルを処理しました。";
}
