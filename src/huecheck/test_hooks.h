// huecheck's test hooks, all in one place: the settings tests replace to
// reach a path the program would not take on its own (a picture spilled
// through a named temporary file, threads refused). The program never sets
// them: at their defaults each does nothing. (The platform layer's hooks
// are in platform/test_hooks.h.)
#pragma once

#include <atomic>

// False makes large pictures wait in a named temporary file, as where the
// system makes no unnamed one, so that this path runs too. True in the
// program.
extern bool pngSpillUnnamed;

// The threads that may still be started; -1 for no limit. Tests set 0, so
// that the work of every refused thread runs on the caller.
extern std::atomic<int> threadsLeft;
