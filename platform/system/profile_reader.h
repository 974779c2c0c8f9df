// The settings files' own reader, shared by the backends of profile.h:
// a lookup in a file's whole text, and whether that text is UTF-8.
#pragma once
#include <stddef.h>

// The lookup of ReadProfileString in `text` (`length` bytes, a whole
// file; null for a file that is missing), giving the file's own bytes.
int LookUpProfileText(const char *text, size_t length, const char *section, const char *key,
                      const char *fallback, char *dest, int size);

// A settings file is UTF-8 when it starts with the byte order mark, or when
// its bytes are valid UTF-8 and not all ASCII (Shift-JIS Japanese text
// almost never is).
bool IsUtf8SettingsText(const char *text, size_t length);
