// The colour text screen of a PC, on a modern system: a cell buffer with the
// BIOS geometry, cursor shape and scrolling beside it, shown on the terminal
// when standard output is one.
#pragma once

#include <cstdint>

// BIOS set video mode 3: the screen becomes blanks in 0x07, the cursor is
// visible at the top left, and a terminal is cleared.
void VideoSetMode3();

// Paints whatever changed on the terminal now: called before anything else
// writes to the terminal, so that output lands after the screen's.
void VideoPresentNow();
