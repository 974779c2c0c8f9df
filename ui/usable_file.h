// The gate of the main window's file list: every path that joins it, from
// the command line, a drop or the open-file dialog, passes here first;
// sivrane-batch holds its paths to the same gate.
#pragma once

// 1 when `path` may join the list: its attributes can be had and do not
// say read-only (folders pass too), and it fits the run's path buffer.
int IsUsableFile(const char *path);
