// A request to stop from outside: Ctrl+C, or the system asking the program
// to end. The command line finishes or abandons the file under way and
// stops cleanly instead of dying in the middle of it.
#pragma once
#include <atomic>

// From now on, the first such request sets `*stop` to the exit status that
// says which one came (130 for an interrupt, 143 for a request to
// terminate, 129 for a hang-up, 141 for a reader of the output that went
// away); a second interrupt, termination or hang-up ends the process at
// once, as without this.
void CatchStopRequests(std::atomic<int> *stop);

// The status of a stop because the reader of the output went away.
inline constexpr int kReaderGoneStatus = 141;
