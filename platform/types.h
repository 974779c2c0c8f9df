// Handles and calling conventions shared by every platform service.
// Nothing here may include a system header of any window system.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Opaque handles: each backend casts them to its own objects
// (HWND, HDROP, HFONT, HANDLE on Windows; model objects elsewhere).
typedef struct WindowObject *Window;
typedef struct DropObject *DropHandle;
typedef struct FontObject *FontHandle;
typedef struct FileObject *FileHandle;

// Dialog handlers are called by the dialog manager; on 32-bit Windows
// that means __stdcall.
#if defined(_WIN32) && defined(__i386__)
#define DIALOG_CALL __stdcall
#else
#define DIALOG_CALL
#endif

typedef intptr_t(DIALOG_CALL *DialogProc)(Window window, unsigned message, uintptr_t wParam,
                                          intptr_t lParam);

// Message numbers, the same values the Windows dialog manager uses, so the
// Win32 backend passes them through untouched.
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111
#endif
#ifndef WM_DROPFILES
#define WM_DROPFILES 0x0233
#endif

// The command number of a WM_COMMAND: the low 16 bits of wParam.
#define COMMAND_ID(wParam) ((int)((wParam) & 0xFFFF))

// Paths: one buffer size and one separator per platform.
#define PATH_BUFFER 260
#ifdef _WIN32
#define PATH_SEPARATOR '\\'
#else
#define PATH_SEPARATOR '/'
#endif
