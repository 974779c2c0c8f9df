// Settings lookups: one key of one section of an INI-style file.
#pragma once

// Copies the value of `key` in `section` of the file `path` into `dest`
// (`size` bytes, always NUL-terminated, cut to size - 1 bytes), or
// `fallback` when the file, the section or the key is missing. Section and
// key names match without regard to case; a value in matching single or
// double quotes comes back without them. Returns the length copied.
int ReadProfileString(const char *section, const char *key, const char *fallback, char *dest,
                      int size, const char *path);
