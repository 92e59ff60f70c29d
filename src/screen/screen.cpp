#include "screen/screen.h"

// Placeholder until the status screen lands.
int32_t nScreenRows, nScreenCols;
uint8_t savedCursorStart, savedCursorEnd;
int32_t windowTop, windowLeft, windowBottom, windowRight;
int32_t windowRow, windowCol;
uint8_t textAttribute;
std::array<char, 33> progressBar;

void ScreenOpen() { nScreenRows = 25; nScreenCols = 80; }
void ScreenClose() {}
void ScreenPutCell(int32_t, int32_t, uint8_t, uint8_t) {}
void ScreenPutText(int32_t, int32_t, std::string_view, uint8_t) {}
void ScreenBanner(int32_t, int32_t, int32_t, std::string_view, uint8_t) {}
void WindowSetRegion(int32_t, int32_t, int32_t, int32_t) {}
void WindowSetCursor(int32_t, int32_t) {}
void WindowClear() {}
uint8_t WindowSetAttribute(uint8_t) { return 0; }
void WindowPrint(const char*, ...) {}
bool ProgressUpdate(int32_t done, int32_t total) { return done < total; }
