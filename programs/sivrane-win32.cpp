// The Windows program: the window through the Windows dialog manager. The
// MinGW start-up calls main in a program of the window subsystem too.
#include "ui/program.h"

int main() { return ProgramMain(); }
