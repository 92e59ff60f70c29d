// The limits a user or the system sets on a process (file size, memory),
// met as named failures of the run rather than a silent death.
#pragma once

// Called first in each program's main, once, with the program's name.
// - A write past the file-size limit (ulimit -f) fails with "File too
//   large" through the writer's own failure path; it no longer ends the
//   process.
// - An allocation that fails anywhere hands the terminal back (the screen's
//   end of run), writes "<program>: out of memory" on standard error and
//   ends the process with status 1. An allocation that asks for no handler
//   (new (std::nothrow) with the handler set aside) still sees null.
void ProcessGuardLimits(const char* program);

// Where no screen takes the signals (output piped or to a file): the ending
// signals, SIGPIPE aside, are taken by one thread that removes the named
// temporaries of saves in progress, then ends the process by the signal.
// Call before any other thread starts; signals inherited as ignored stay so.
void ProcessTakeEndingSignals();
