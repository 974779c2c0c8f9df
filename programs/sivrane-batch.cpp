// sivrane-batch: the command line (batch/).
#include "batch/batch.h"

int main(int argc, char **argv) { return BatchMain(argc, argv); }
