// The terminal presenter's interfaces, internal to the platform layer.
//
// Calls go one way: video.cpp owns the cell buffer and its state (TextScreen)
// and drives the presenter (presenter.cpp), which reads that state through a
// read-only view and never calls back. The presenter's cell diff and escape
// sequences are portable; everything it needs from the system (raw output
// with a time limit, the terminal's size, a clock, the exit and signal hooks)
// is the small set of functions at the end, in terminal_linux.cpp and
// signals_linux.cpp: a port replaces those two files alone.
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
// starts the exit hook and the signal thread once (TerminalTakeSignals).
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
// Runs change() under the presenter's lock, for changes of the geometry that
// no paint (from any thread) may see halfway; everything is sent anew.
void PresenterGuarded(void (*change)());
// Clears the terminal: it then shows the (blank) screen, cursor top left.
void PresenterClearTerminal();
// Others write to the terminal next: where its cursor will be is unknown.
void PresenterHandOver();
// The cursor shape of the final paint at exit and on a signal.
void PresenterSetExitShape(uint8_t start, uint8_t end);

// The end of the run: the final paint (exit cursor shape), then the
// terminal's cursor to the start of a new line below the screen; nothing is
// painted after it. At exit (the system's side installs it as the exit
// hook) and before writers at exit; once.
void PresenterEndOfRun();

// Entry points for the system's side (signals_linux.cpp), for the thread
// that takes the signals. None of them ever waits on the terminal for more
// than about a second in all.
// A terminating signal: the main thread, at its next cell write, makes the
// end of the run (as above); where it does not within a bound (a write to a
// stopped terminal, no cell written), the cursor alone is given back, if the
// terminal takes it at once. Returns; the caller then ends the process.
void PresenterEndOnSignal();
// For a signal handler (a crash, or the ending signals where no thread could
// take them): the hand-back bytes (a cut sequence cancelled, colours reset,
// the cursor shown on a new line below the screen) and the descriptor, once,
// if the screen shows and was not handed back; async-signal-safe.
bool PresenterTakeHandBackForHandler(const char*& bytes, std::size_t& length, int& fd);
// The system's write saw the terminal take bytes: an ending signal waits
// for a terminal that still takes them.
void PresenterNoteTerminalTook();
// A stop (Ctrl-Z): the cursor is given back below the screen, and the
// presenter paints nothing until PresenterResume.
void PresenterSuspend();
void PresenterResume();
// The terminal was resized or continued: the main thread clears it and
// repaints the whole screen, top left, at its next cell write.
void PresenterRequestRepaint();

// The system's side of the terminal (terminal_linux.cpp).
// The size of the terminal on fd; false when it reports none.
bool TerminalSize(int fd, int32_t& rows, int32_t& columns);
// A coarse monotonic clock, in nanoseconds.
int64_t TerminalClock();
// Writes all of bytes to the terminal, as long as it takes them (a terminal
// that takes nothing, Ctrl-S, holds the caller as a blocking write would);
// on failure the rest is dropped (the terminal is gone), and a failed write
// of standard output's terminal fails the run's output
// (StandardOutputWriteFailed). Bytes taken are noted as they go
// (PresenterNoteTerminalTook).
void TerminalWrite(int fd, const char* bytes, std::size_t length);
// Writes bytes without blocking on the terminal for more than waitMilliseconds
// in all (a stopped terminal takes nothing: the bytes are dropped).
void TerminalWriteBounded(int fd, const char* bytes, std::size_t length, int waitMilliseconds);
// Sends what waits in the standard output stream; true when there was some.
bool TerminalFlushStandardOutput();
// The signals (signals_linux.cpp). From the first start on: the exit hook,
// and the signals (terminating, stop, continue, resize) taken by a thread of
// their own and handed to the entry points above; while a presenter shows,
// a SIGPIPE raised by a write is held back, so the write fails with EPIPE.
// Each start holds the signals back in the calling thread (threads started
// later inherit that; a forked child does not); each stop releases them.
void TerminalTakeSignals();
void TerminalReleaseSignals();
