// --restore: each path's backup made last put back in its place.
#pragma once

#include "batch/batch.h"

// Over batch->paths (a file found under a folder without a backup is passed
// over, one named on its own must have one); returns the exit status.
int Restore(Batch *batch);
