// The presenter's interfaces, internal to the platform layer.
//
// Calls go one way: video.cpp owns the cell buffer and its state (TextScreen)
// and drives the presenter (presenter.cpp), which reads that state through a
// read-only view and never calls back. presenter.cpp is the same on every
// system: its state (PresenterState), the pacing of paints, the end of the
// run and the hand-over between the main thread and the thread that takes
// the signals. Each system's terminal (terminal_linux.cpp: ANSI/VT sequences
// on a descriptor; terminal_win.cpp: the console's own cells) does the
// drawing, behind the few functions at the end; signals_linux.cpp and
// control_win.cpp take the signals and control events.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/video.h"

inline constexpr size_t kPresenterMaxCells = static_cast<size_t>(kVideoMaxRows) * kVideoMaxColumns;

struct TextScreen {
    int32_t rows = 25;
    int32_t columns = 80;  // also the row pitch
    uint8_t cursorStart = 6;
    uint8_t cursorEnd = 7;
    int32_t cursorRow = 0;
    int32_t cursorColumn = 0;
    std::array<VideoCell, kPresenterMaxCells> cells{};
};

// How a terminating signal's end goes: asked by the signal's thread, then
// made by the main thread (ending, ended) or, when it does not in time, by
// the signal's thread (signal ending).
enum PresenterEndState : int { kRunning, kEndAsked, kMainEnding, kMainEnded, kSignalEnding };

// Everything the presenter knows, in one place. The plain fields belong to
// whoever holds lock (the main thread's paints, the signal's thread); the
// atomics are what the signal's thread reads or sets without it. What only
// one system's terminal knows (its sequences, its console) is in that
// terminal's own struct, which this portable file cannot name.
struct PresenterState {
    const TextScreen* screen = nullptr;  // not owned; outlives the presenter
    bool active = false;
    int fd = -1;  // the terminal shown on (not owned), or -1
    std::array<VideoCell, kPresenterMaxCells> front{};  // what the terminal shows
    bool frontValid = false;
    int32_t shownCursorRow = -1;  // the screen's cursor as last placed
    int32_t shownCursorColumn = -1;
    int cursorVisible = -1;  // as last sent; -1 unknown
    bool exitShapeSet = false;
    uint8_t exitShapeStart = 0;
    bool handedBack = false;  // the run has ended: nothing more is painted
    bool suspended = false;   // stopped (Ctrl-Z): the terminal is the shell's
    int64_t lastPaint = INT64_MIN / 2;

    std::mutex lock;  // held by whoever writes to the terminal or changes the fields above
    std::atomic<bool> showing{false};  // active, for the signal's thread
    std::atomic<bool> repaintWanted{false};
    std::atomic<int> endState{kRunning};
    std::atomic<int64_t> lastTaken{INT64_MIN / 2};  // when the terminal last took bytes
};

// The presenter (presenter.cpp), driven by video.cpp.
// Shows screen on fd (neither owned; screen outlives the presenter); the
// terminal's side starts the exit hook and the signals' thread once.
void PresenterStart(int fd, const TextScreen& screen);
// Stops showing; nothing more is written to the old descriptor.
void PresenterStop();
bool PresenterActive();
// The descriptor shown on, or -1.
int PresenterFd();
// Paints every pending change now. On an ending signal the calling thread
// makes the final paint instead, then stops in PresenterStopForTheEnd.
void PresenterPaint();
// The same, when the last paint is a frame (about 1/30 s) ago.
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
// True when the cursor shows in a paint (final: in the exit shape). The
// caller holds the lock.
bool PresenterCursorShown(const PresenterState& state, bool final);

// The end of the run: the final paint (exit cursor shape), then the
// terminal's cursor to the start of a new line below the screen; nothing is
// painted after it. At exit (the system's side installs it as the exit
// hook) and before writers at exit; once.
void PresenterEndOfRun();

// Where a thread that paints stops once an ending signal is being handled:
// the signal's thread ends the process (after this thread's final paint, or
// without it), so nothing this thread would do next (a save, more output)
// starts under the end.
[[noreturn]] void PresenterStopForTheEnd();

// Entry points for the thread that takes the signals or control events.
// A terminating signal: the main thread, at its next cell write, makes the
// end of the run (as above); where it does not (a write to a stopped
// terminal, no cell written), the cursor alone is given back, if the
// terminal takes it at once. Returns; the caller then ends the process.
// How long it waits: while the terminal goes on taking the main thread's
// paints (each at most a screen's worth of bytes), then once it takes
// nothing for 0.4 s, at most about 0.6 s more (the lock, then the
// give-back's write). That bound holds on the terminal's own non-blocking
// descriptor (Linux: the terminal opened again through /proc/self/fd), and
// on a console; on the shared blocking descriptor alone (where it cannot be
// opened again) the give-back is written only once the terminal says it
// takes bytes, and that write of 64 bytes at most can wait as long as the
// terminal takes nothing if it stops or fills between the two.
void PresenterEndOnSignal();
// The terminal's side saw it take bytes: an ending signal waits for a
// terminal that still takes them.
void PresenterNoteTerminalTook();
// A stop (Ctrl-Z): the cursor is given back below the screen (waiting as
// above for the lock and the write), and the presenter paints nothing
// until PresenterResume.
void PresenterSuspend();
void PresenterResume();
// The terminal was resized or continued: the main thread clears it and
// repaints the whole screen, top left, at its next cell write.
void PresenterRequestRepaint();

// Each system's terminal (terminal_linux.cpp, terminal_win.cpp). Those
// taking a PresenterState are called with its lock held.
// Starts and stops showing on state.fd (state is set, active).
void TerminalOpen(PresenterState& state);
void TerminalClose(PresenterState& state);
// Sends the cells that differ from the front copy, then the cursor
// (final: in the exit shape).
void TerminalPaint(PresenterState& state, bool final);
// The screen is blank: the terminal is cleared to show it, cursor top left.
void TerminalClear(PresenterState& state);
// The terminal is cleared so that the next paint sends the screen whole.
void TerminalClearForRepaint(PresenterState& state);
// The terminal's cursor to the start of a new line below the screen, shown
// as the exit shape says. bounded: on the signal's thread, which waits at
// most a bound on the terminal; else as long as the terminal takes bytes.
void TerminalHandBack(PresenterState& state, bool bounded);
// The same where the lock cannot be had (a paint stuck on a terminal that
// takes nothing, perhaps in the middle of an escape sequence): what can go
// out without the lock, bounded; at most once.
void TerminalHandBackWithoutLock();
// Others write to the terminal next.
void TerminalHandOver(PresenterState& state);
// The state changed (shown, handed back, stopped, the exit shape): what a
// give-back without the lock needs follows it.
void TerminalNoteState(PresenterState& state);
// Sends what waits in the standard output stream; true when the terminal's
// cursor is unknown after it.
bool TerminalFlushStandardOutput();
// The size of the terminal on fd; false when it reports none.
bool TerminalSize(int fd, int32_t& rows, int32_t& columns);
// A coarse monotonic clock, in nanoseconds.
int64_t TerminalClock();

// The signals on Linux (signals_linux.cpp). From the first start on: the exit hook,
// and the signals (terminating, stop, continue, resize) taken by a thread of
// their own and handed to the entry points above; while a presenter shows,
// a SIGPIPE raised by a write is held back, so the write fails with EPIPE.
// Each start holds the signals back in the calling thread (threads started
// later inherit that; a forked child does not); each stop releases them.
void TerminalTakeSignals();
void TerminalReleaseSignals();
// For a signal handler (a crash, or the ending signals where no thread could
// take them; terminal_linux.cpp): the hand-back bytes (a cut sequence
// cancelled, colours reset, the cursor shown on a new line below the screen)
// and a descriptor to write them on (non-blocking where the terminal could
// be opened so), once, if the screen shows and was not handed back;
// async-signal-safe.
bool TerminalTakeHandBackForHandler(const char*& bytes, std::size_t& length, int& fd);
