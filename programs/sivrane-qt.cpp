// The Linux program: Qt draws the windows of the model dialog manager.
#include "platform/frontend/qt/qt_program.h"

int main(int argc, char **argv) { return RunQtProgram(argc, argv); }
