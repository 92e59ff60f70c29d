// The colour text screen of a PC, on a modern system: a cell buffer with the
// BIOS geometry, cursor shape and scrolling beside it, shown on the terminal
// when standard output is one.
//
// Contract:
// - The buffer holds rows x columns cells, row after row, columns being the
//   row pitch. Every operation ignores the cells of a request that fall off
//   the screen; none writes outside the buffer.
// - On a terminal (standard output is one and TERM is not "dumb") a presenter
//   paints the cells that changed, the cursor position and its visibility with
//   ANSI/VT sequences on the terminal's main screen, at most about 30 times a
//   second, at VideoPresentNow, and at the end of the run (VideoEndOfRun).
// - Signals while it shows: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
//   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL (and SIGPIPE sent
//   from outside) end the run (screen painted and handed back) with the
//   signal's usual status, as soon as the terminal has taken the paint, or
//   within about a second once it takes nothing, whatever the program is
//   doing; the crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) give
//   the terminal back from a handler and end the process. SIGTSTP gives the
//   cursor back below the screen, then stops; SIGCONT and SIGWINCH repaint
//   the whole screen, which keeps its size, top left. With no thread to spare
//   for the signals, the ending ones give the terminal back from a handler
//   as the crash signals do, and the other three keep their default. A
//   SIGPIPE raised by a write is held back: the write to a closed pipe fails
//   with EPIPE. A signal the program ignores or handles itself is left alone.
//   SIGXFSZ is ignored by the programs (ProcessGuardLimits).
// - Otherwise no escape sequence is ever written; VideoTranscriptLine writes
//   plain UTF-8 lines instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct VideoCell {
    uint8_t character;  // code page 437
    uint8_t attribute;  // PC text attribute
};

struct VideoGeometry {
    int32_t rows;
    int32_t columns;
};

struct VideoCursorShape {
    uint8_t start;  // bit 5 set: the cursor is hidden
    uint8_t end;
};

// The largest screen the buffer holds; a bigger terminal shows it top left.
inline constexpr int32_t kVideoMaxRows = 256;
inline constexpr int32_t kVideoMaxColumns = 255;

// These three have C names: a test probe wraps them at link time (--wrap)
// to see when they are called.
extern "C" {
// BIOS set video mode 3: the screen becomes blanks in 0x07, the cursor is
// visible at the top left, and a terminal is cleared. The geometry stays.
void VideoSetMode3();

// Paints whatever changed on the terminal now: called before anything else
// writes to the terminal, so that output lands after the screen's.
void VideoPresentNow();

// Hands the terminal back at the end of the run: the final paint with the
// exit cursor shape, then the terminal's cursor to the start of a new line
// below the screen's last row, so later output comes below the whole screen.
// Nothing is painted after it. Runs at exit on its own (and on a terminating
// signal); a writer at exit whose text must come below the screen calls it
// first. Without a terminal it does nothing.
void VideoEndOfRun();
}

// The geometry the BIOS reports: the terminal's size (up to the maximum
// above) when standard output is a terminal, else 80 x 25. On a terminal the
// size is taken anew at each call; a new size blanks the buffer.
VideoGeometry VideoReadGeometry();

// The cursor shape as the BIOS holds it; the mode-3 default is 6, 7.
VideoCursorShape VideoReadCursorShape();

// BIOS video services: cursor shape, cursor position (page 0; clamped onto
// the screen), scroll a rectangle up by lines (0, or at least its height,
// blanks it) bringing in blank lines in attribute.
void VideoSetCursorShape(uint8_t start, uint8_t end);
void VideoSetCursorPosition(int32_t row, int32_t column);
void VideoScrollUp(int32_t lines, uint8_t attribute, int32_t top, int32_t left, int32_t bottom,
                   int32_t right);

// Cell writes. A run fills consecutive cells in storage order from (row,
// column): after a row's last column comes column 0 of the next row.
void VideoPutCell(int32_t row, int32_t column, uint8_t character, uint8_t attribute);
void VideoPutCharacter(int32_t row, int32_t column, uint8_t character);
void VideoPutAttribute(int32_t row, int32_t column, uint8_t attribute);
void VideoPutRun(int32_t row, int32_t column, std::string_view text, uint8_t attribute);

// Paints now if the last paint is long enough ago: for a caller that
// changed cells only rarely, such as a meter that redraws once a percent.
void VideoPresentIfDue();

// Grows with every cell write, scroll and clear: equal values mean the cells
// have not been touched in between.
uint64_t VideoCellChanges();

// The shape the cursor takes at the end of the run (exit, the ending
// signals above) in the final paint.
void VideoSetExitCursorShape(uint8_t start, uint8_t end);

// True when the presenter shows the screen on a terminal.
bool VideoIsTerminal();

// Writes one line of the plain transcript (CP437 text, shown as UTF-8 with
// trailing blanks trimmed) when no terminal is presented; else does nothing.
void VideoTranscriptLine(std::string_view text);

// Reading the screen back (tests and tools); off-screen cells read as {0, 0}.
VideoCell VideoReadCell(int32_t row, int32_t column);
int32_t VideoCursorRow();
int32_t VideoCursorColumn();

// For tools that show the screen elsewhere (the seams tests use are in
// test_hooks.h).
// Takes the terminal on fd (not owned) as the screen: its size becomes the
// geometry, the cursor is the mode-3 one, and the presenter shows the screen
// on it as on standard output.
void VideoAttachTerminal(int fd);
