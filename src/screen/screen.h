// The status screen: full-width banners, a scrolling message window and a
// progress meter, written straight into the cells of the colour text screen.
//
// Positions are absolute screen rows and columns (the row first), except the
// window cursor, which counts from the window's top-left cell. Rectangles are
// top, left, bottom, right, all four included. ScreenOpen comes first.
//
// Beyond the screen nothing is ever written, and nothing crashes:
// - ScreenPutCell off the screen is ignored; ScreenPutText starting off the
//   screen is ignored, and its cells past the screen's last cell are dropped.
// - ScreenBanner centres the text in the band as asked and writes only the
//   band's cells that lie on the row; a band with right < left writes nothing.
// - The window may be set partly or wholly off the screen: its text is
//   clipped like ScreenPutText's, its scrolling and clearing to the screen,
//   and the hardware cursor stays on the screen's nearest cell.
// - WindowPrint formats text of any length (no cut), clipped at the screen's end.
// - ProgressUpdate with a total of 0 or less draws the finished meter (100 %),
//   moves to the next line and returns false; done below 0 draws as 0, done
//   above total as total (finished).
// Without a terminal, the plain transcript gets each banner, each WindowPrint
// text and each finished meter as one line, wherever they stand.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

extern int32_t nScreenRows;
extern int32_t nScreenCols;
extern uint8_t savedCursorStart;
extern uint8_t savedCursorEnd;
extern int32_t windowTop, windowLeft, windowBottom, windowRight;
extern int32_t windowRow, windowCol;
extern uint8_t textAttribute;
extern std::array<char, 33> progressBar;

// Takes over the screen at its current size, hides the cursor and clears it
// to blanks in 0x07 with the window over the whole screen.
void ScreenOpen();
// Gives the cursor its shape from ScreenOpen back and paints; the text stays.
void ScreenClose();
void ScreenPutCell(int32_t row, int32_t column, uint8_t character, uint8_t attribute);
// Consecutive cells in storage order: no clipping at the right edge, no
// control codes (a line feed is the cell 0x0A).
void ScreenPutText(int32_t row, int32_t column, std::string_view text, uint8_t attribute);
// The text centred in the band from left to right on row; the middle of a
// longer text; every cell of the band in attribute.
void ScreenBanner(int32_t row, int32_t left, int32_t right, std::string_view text, uint8_t attribute);

void WindowSetRegion(int32_t top, int32_t left, int32_t bottom, int32_t right);
void WindowSetCursor(int32_t row, int32_t column);
// Blanks the window in textAttribute, cursor to (0, 0).
void WindowClear();
// Sets textAttribute; returns the one before.
uint8_t WindowSetAttribute(uint8_t attribute);
// Prints a line at the window cursor and moves to the next line, scrolling
// at once when it was the window's last line.
void WindowPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Draws the meter for done of total on the window's line; true while done < total.
// The call that reaches the total moves the window to its next line.
bool ProgressUpdate(int32_t done, int32_t total);
// ProgressUpdate(done + 1, total) ... ProgressUpdate(to, total) in turn,
// stopping at the first false answer, which it returns; done follows the
// steps. The steps that would draw what the cells already show are passed
// over without a look: a table of a million levels draws its meter only as
// often as the bar or the percentage changes.
bool ProgressUpdateThrough(int32_t& done, int32_t to, int32_t total);
