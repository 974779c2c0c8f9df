// The Windows record behind the open-file dialog: the question's fields,
// and the details only Windows has (the record's size, the flag bits).
#pragma once
#include <windows.h>

#include <commdlg.h>

#include "platform/dialog/openfile.h"

// Fills the process's one record from `question` and returns it. Every
// field the question does not set is zero, whatever an earlier dialog left.
OPENFILENAMEA *OpenFileRecord(const OpenFileQuestion &question);
