// The full path of the running executable.
#pragma once

// Writes the path into `buffer` of `size` bytes. Returns its length, or 0
// when it cannot be had or does not fit with its NUL.
int GetExecutablePath(char *buffer, int size);
