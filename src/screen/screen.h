// The status screen: full-width banners, a scrolling message window and a
// progress meter, written straight into the cells of the colour text screen.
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

void ScreenOpen();
void ScreenClose();
void ScreenPutCell(int32_t row, int32_t column, uint8_t character, uint8_t attribute);
void ScreenPutText(int32_t row, int32_t column, std::string_view text, uint8_t attribute);
void ScreenBanner(int32_t row, int32_t left, int32_t right, std::string_view text, uint8_t attribute);

void WindowSetRegion(int32_t top, int32_t left, int32_t bottom, int32_t right);
void WindowSetCursor(int32_t row, int32_t column);
void WindowClear();
uint8_t WindowSetAttribute(uint8_t attribute);
void WindowPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Draws the meter for done of total on the window's line; true while done < total.
bool ProgressUpdate(int32_t done, int32_t total);
