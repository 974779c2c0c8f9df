// The texts of the error boxes of the run, as the window shows them.
#pragma once

inline constexpr char kOpenFailed[] = "FName\r\nCreateFile 関数が失敗しました";
inline constexpr char kNoMemory[] = "FName\r\nメモリの確保に失敗しました";
inline constexpr char kCloseFailed[] = "FName\r\nError CloseHandle";
inline constexpr char kCutNoMemory[] = "FName\r\n置換中にメモリの確保に失敗しました";
inline constexpr char kBackupFailed[] = "FName\r\nバックアップファイル作成に失敗しました。\r\n"
                             "バックアップファイルは作成されませんでした。";
inline constexpr char kBackupNotReplaced[] = "FName\r\nバックアップファイル作成に失敗したため、\r\n"
                                  "置換作業は行われませんでした。";
inline constexpr char kWriteCloseFailed[] = "Error CloseHandle";
inline constexpr char kPathTooLong[] = "FName\r\nファイルパスが長すぎるため、\r\n処理できませんでした。";
inline constexpr char kBadSize[] = "FName\r\nファイルサイズを取得できないか、4GB 以上のため、\r\n"
                        "処理できませんでした。";
inline constexpr char kReadFailed[] = "FName\r\nファイルの読み込みに失敗したため、\r\n"
                           "置換作業は行われませんでした。";
inline constexpr char kWriteFailed[] = "FName\r\nファイルの書き込みに失敗しました。\r\n"
                            "ファイルは元のままです。";
inline constexpr char kWriteDamaged[] = "FName\r\nファイルの書き込みに失敗し、\r\n"
                             "元の内容に戻すこともできませんでした。";
inline constexpr char kChanged[] = "FName\r\n読み込んだ後にファイルが変更されたため、\r\n"
                        "置換作業は行われませんでした。";
inline constexpr char kJournalStuck[] = "FName\r\n中断された前回の書き込みを元に戻せないため、\r\n"
                             "置換作業は行われませんでした。";
inline constexpr char kTooManyRegions[] = "FName\r\n置換回数が多すぎて記録できないため、\r\n"
                               "置換作業は行われませんでした。";

