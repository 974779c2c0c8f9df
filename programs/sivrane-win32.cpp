// The Windows entry point: implements the start of Sivrane.exe.
#include <windows.h>

#include "ui/program.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return ProgramMain(); }
