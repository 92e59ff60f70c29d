// The debug output channel and the assertion report.
//
// Where the channel's text goes is chosen once, at its first output, from the
// environment variable DEBUG: not set, the text is discarded; "CONSOLE" in
// any letter case (and nothing else), each byte goes unchanged to standard
// output, unbuffered; any other value, the empty one included, the text is
// drawn on the monochrome screen (80 x 25, attribute 0x07, own cursor,
// scrolling), whose final contents are written to standard error when the
// process ends.
//
// Each formatted text is limited to 255 characters: a longer one outputs
// nothing and yields kDebugTextTooLong, leaving the channel untouched.
//
// DebugPrintAt clamps its position into columns 0-80 and rows 0-24 (column 80
// meaning "row full"), so no position can write outside the 2,000 cells.
#pragma once

#include <cstdint>

struct DebugChannel {
    uint16_t* screen;  // monochrome cells; null until the first output
    int32_t column;    // 0-80; 80: the row is full
    int32_t row;       // 0-24
    int32_t mode;      // 0 off, 1 monochrome, 2 console
};

enum DebugMode : int32_t {
    kDebugOff = 0,
    kDebugMonochrome = 1,
    kDebugConsole = 2,
};

// All fields zero at start; the first output sets it up.
extern DebugChannel debugChannel;

// Result of a formatted text of 256 characters or more (0x80000000).
inline constexpr int32_t kDebugTextTooLong = INT32_MIN;

// Length of the formatted text; 0x80000000 (nothing output) at 256 or more;
// the negative result of a failed formatting (nothing output).
int32_t DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As DebugPrint, with the cursor moved to (column, row), clamped, just before
// the text is output. On the channel's very first output the set-up then
// clears the screen and homes the cursor, so the text starts at (0, 0).
int32_t DebugPrintAt(int32_t column, int32_t row, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reports "Assertion failed: <expression> in file <file> at line <line>" on
// the channel and ends the process with status 1. When the channel is in
// console mode already, the colour screen is first reset (video mode 3).
[[noreturn]] void AssertFailed(const char* expression, const char* file, int32_t line);

// The channel's own steps, for its tests. DebugPutText sets the channel up
// on first use and writes a finished text; the other two work on the
// monochrome screen once it is set up.
void DebugPutText(const char* text);
void DebugNewLine();
void DebugClearScreen();
