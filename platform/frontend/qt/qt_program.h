// The Linux program's start, for its entry point: Qt and the model dialog
// manager set up, then the main window; the program's exit status.
#pragma once

int RunQtProgram(int argc, char **argv);
