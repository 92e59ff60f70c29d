// The debug output channel: discarded, the console, or the monochrome
// screen, as DEBUG selects at the first output; and the assertion report.
#pragma once

#include <cstdint>

struct DebugChannel {
    uint16_t* screen;  // monochrome cells; null until the first output
    int32_t column;    // 0-80; 80: the row is full
    int32_t row;       // 0-24
    int32_t mode;      // 0 off, 1 monochrome, 2 console
};

extern DebugChannel debugChannel;

// Length of the formatted text; 0x80000000 (nothing output) at 256 or more.
int32_t DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t DebugPrintAt(int32_t column, int32_t row, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

[[noreturn]] void AssertFailed(const char* expression, const char* file, int32_t line);
