// Window services: the dialog manager and the standard controls.
// One function per operation the system uses; each backend maps it to a
// single call of its own window layer.
#pragma once
#include "platform/types.h"

// A request to close the dialog (its close box, Alt+F4, the system's end
// task). A handler that returns 0 for it gets command 2, as from Esc.
#ifndef WM_CLOSE
#define WM_CLOSE 0x0010
#endif

// Runs dialog template `templateId` modally, owned by `owner` (null for
// none); returns the value given to EndDialogWith.
intptr_t RunDialog(int templateId, Window owner, DialogProc handler);
void EndDialogWith(Window dialog, intptr_t result);

// The dialog's caption.
void SetDialogTitle(Window dialog, const char *text);

// For a handler busy with a long command: the dialogs are drawn and what
// the system asks is answered, while the user's input to them is dropped.
// Only a request to close reaches the handler, as WM_CLOSE.
void KeepDialogsAlive(Window dialog);

void EnableControl(Window dialog, int controlId, int enabled);

// Sorted list box; duplicates are kept.
void ListAdd(Window dialog, int controlId, const char *text);
int ListCount(Window dialog, int controlId);
// Copies entry `index` into `buffer` of `size` bytes. Returns its length,
// or -1 when the entry does not exist or it and its NUL do not fit (then
// the buffer holds an empty string).
int ListGetText(Window dialog, int controlId, int index, char *buffer, int size);
int ListSelected(Window dialog, int controlId); // -1 for none
void ListDelete(Window dialog, int controlId, int index);

// Unsorted drop-down list.
void ComboInsert(Window dialog, int controlId, int index, const char *text);
void ComboSelect(Window dialog, int controlId, int index);
int ComboSelected(Window dialog, int controlId); // -1 for none
// Same contract as ListGetText.
int ComboGetText(Window dialog, int controlId, int index, char *buffer, int size);

void CheckButton(Window dialog, int controlId);
int IsButtonChecked(Window dialog, int controlId);

void SetControlText(Window dialog, int controlId, const char *text);
void SetControlFont(Window dialog, int controlId, FontHandle font);

// Modal message box owned by `owner`, caption "Error", one OK button.
void ShowErrorBox(Window owner, const char *text);
