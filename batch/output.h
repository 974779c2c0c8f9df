// What sivrane-batch writes: its own messages and the log, with the
// platform's line ends; paths shown so that none can forge a line; the
// progress line on a terminal; JSON Lines.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "platform/system/console.h" // kLineEnd

// 3: with --check, a file would change.
enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_WOULD_CHANGE = 3 };

// `text` with every `from` made `to`.
std::string Replaced(const std::string &text, const std::string &from, const char *to);

// A path as the plain log and the messages show it: as it is, unless it
// holds a control character (a newline, say), which could make a line of
// its own; then quoted in the manner of the shell, $'...', with \n, \t,
// \r, \\, \' and \xHH.
std::string ShownPath(const std::string &path);

// Our own texts: each LF becomes the platform's line end.
void WriteText(FILE *stream, const std::string &text);
// "sivrane-batch: message" on standard error.
void Say(const std::string &message);
// A message about usage; returns EXIT_USAGE. (The options' own errors add
// the usage line: batch/options.cpp.)
int UsageError(const std::string &message);
// A piece of the log window's text on `stream`, with the platform's line
// ends, flushed at once for whoever reads along.
void WriteLogPiece(FILE *stream, const std::string &piece);

bool IsTerminal(FILE *stream);

// The progress line on standard error while it is a terminal: "[i/N]
// path", for a run that takes more than a second, at most ten times a
// second.
void StartProgress(size_t total);
void ShowProgress(size_t index, const std::string &path);
void EndProgress();

// JSON: a string of the system's code page as a JSON string (with its
// quotes); false when it is not text that UTF-8 can carry.
bool JsonString(const std::string &text, std::string *json);
// `"key":"..."` for a path, or `"key_base64":"..."` with its bytes when it
// is not valid text.
std::string JsonPathField(const char *key, const std::string &path);
std::string Base64(const std::string &bytes);
