// The terminal presenter's interfaces, internal to the platform layer.
//
// Calls go one way: video.cpp owns the cell buffer and its state (TextScreen)
// and drives the presenter (presenter.cpp), which reads that state through a
// read-only view and never calls back. The presenter's cell diff and escape
// sequences are portable; everything it needs from the system (raw output
// with a time limit, the terminal's size, a clock, the exit and signal hooks)
// is the small set of functions at the end, in terminal.cpp: a port replaces
// that file alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/video.h"

struct TextScreen {
    int32_t rows = 25;
    int32_t columns = 80;  // also the row pitch
    uint8_t cursorStart = 6;
    uint8_t cursorEnd = 7;
    int32_t cursorRow = 0;
    int32_t cursorColumn = 0;
    std::array<VideoCell, kVideoMaxRows * kVideoMaxColumns> cells{};
};

// The presenter (presenter.cpp), driven by video.cpp.
// Shows screen on fd (neither owned; screen outlives the presenter) and
// installs the exit and signal paints once.
void PresenterStart(int fd, const TextScreen& screen);
// Stops showing; nothing more is written to the old descriptor.
void PresenterStop();
bool PresenterActive();
// The descriptor shown on, or -1.
int PresenterFd();
// Paints every pending change now.
void PresenterPaint();
// Paints when the last paint is a frame (about 1/30 s) ago.
void PresenterPaintIfDue();
// Runs change() with the exit and signal paints held off, for changes of
// the geometry that a paint must not see halfway; everything is sent anew.
void PresenterGuarded(void (*change)());
// Clears the terminal: it then shows the (blank) screen, cursor top left.
void PresenterClearTerminal();
// Others write to the terminal next: where its cursor will be is unknown.
void PresenterHandOver();
// The cursor shape of the final paint at exit and on a signal.
void PresenterSetExitShape(uint8_t start, uint8_t end);

// Entry points for the system's hooks (terminal.cpp).
void PresenterPaintAtExit();
// Async-signal-safe: no heap, no locks, no stdio; the caller holds the
// painting signals back.
void PresenterPaintOnSignal();

// The system's side of the terminal (terminal.cpp).
bool StandardOutputIsTerminal();
// The size of the terminal on fd; false when it reports none.
bool TerminalSize(int fd, int32_t& rows, int32_t& columns);
// A coarse monotonic clock, in nanoseconds.
int64_t TerminalClock();
// Writes all of bytes to the terminal, waiting at most about a second while
// it takes none; on failure the rest is dropped (the terminal is gone).
void TerminalWrite(int fd, const char* bytes, std::size_t length);
// Sends what waits in the standard output stream; true when there was some.
bool TerminalFlushStandardOutput();
// Installs, once per process, the exit paint and the signal paints (SIGINT,
// SIGTERM, SIGHUP: paint, then end with the signal's usual status).
void TerminalInstallHooks();
// Holds the painting signals back while the presenter's state changes;
// nests.
void TerminalHoldSignals();
void TerminalReleaseSignals();
