// What each system gives the standard-output check (standard_output.cpp).
#pragma once

// Puts a stand-in on each closed standard descriptor (0, 1, 2), opened the
// wrong way round, so that using it still fails and no file opened later
// takes its number.
void ReserveClosedStandardDescriptors();

// The error a zero-length write to standard output's descriptor gives now
// (errno's value), or 0.
int StandardOutputWriteError();
