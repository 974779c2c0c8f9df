// The window's words for what went wrong in a run: the text of its error
// box for each kind.
#pragma once
#include "processing/errors.h"

const char *ErrorBoxText(RunError error);
