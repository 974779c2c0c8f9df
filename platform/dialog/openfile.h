// The open-file dialog. The request record carries the fields of the
// Windows record that the system sets; every other field is zero there.
#pragma once
#include "platform/types.h"

#ifndef OFN_HIDEREADONLY
#define OFN_HIDEREADONLY 0x00000004
#endif
#ifndef OFN_ALLOWMULTISELECT
#define OFN_ALLOWMULTISELECT 0x00000200
#endif
#ifndef OFN_EXPLORER
#define OFN_EXPLORER 0x00080000
#endif

struct OpenFileRequest {
    uint32_t lStructSize;
    Window hwndOwner;
    const char *lpstrFilter; // pairs of NUL-terminated strings, then a NUL
    uint32_t nFilterIndex;
    char *lpstrFile; // result: path, or folder then names, then an empty string
    uint32_t nMaxFile;
    const char *lpstrTitle;
    uint32_t Flags;
};

// Nonzero when the user confirmed a choice, 0 when cancelled or failed.
int RunOpenFileDialog(OpenFileRequest *request);
