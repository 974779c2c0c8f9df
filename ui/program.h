// The program as the platform's entry point runs it (WinMain on Windows,
// main elsewhere): find the settings, run the main window, return 0.
#pragma once

int ProgramMain();
