// The open-file dialog, asked in terms that every dialog manager reads
// alike. The answer comes back in the form Windows gives it, whoever
// shows the dialog.
//
// Implemented by: win32/openfile.cpp (COMDLG32; the process's one
// OPENFILENAMEA record and its Windows-only fields live there) and
// model/model.cpp (hands the question to the model's front end).
#pragma once
#include "platform/types.h"

struct OpenFileQuestion {
    Window owner;          // null for none
    const char *title;
    const char *filters;   // pairs of NUL-terminated strings (name, patterns), then a NUL
    uint32_t chosenFilter; // counted from 1, as Windows counts them
    bool multiple;         // several files may be chosen at once
    // The answer: one full path, or the folder followed by the names, each
    // NUL-terminated, then an empty string.
    char *answer;
    uint32_t answerSize;
};

// Nonzero when the user confirmed a choice, 0 when cancelled or failed.
int RunOpenFileDialog(const OpenFileQuestion *question);
