/*
 * Formats short texts into a fixed buffer and sends them to the destination picked at the first
 * output. DebugPrint and DebugPrintAt format first and touch the channel only when the whole text
 * fits; DebugPutText then runs SetUp if the screen pointer is still null and hands the text to the
 * writer for the mode. The global debugChannel carries screen, cursor and mode from one call to
 * the next.
 */
#include "diag/debug.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/mono.h"
#include "platform/video.h"

DebugChannel debugChannel;

namespace {

constexpr uint16_t kBlankCell = 0x0720;
constexpr uint16_t kNormalAttribute = 0x0700;
constexpr std::size_t kTextBufferSize = 256;

// Only A-Z fold: the comparison must not depend on the locale.
bool EqualsIgnoringAsciiCase(const char* text, const char* expected)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *text != '\0' && *expected != '\0'; ++text, ++expected) {
        if (fold(*text) != fold(*expected))
            return false;
    }
    // Both strings must end together, so neither the prefix "CONS" nor a longer "CONSOLE2"
    // matches.
    return *text == '\0' && *expected == '\0';
}

void SetUp()
{
    // The screen pointer marks the set-up as done, whatever the mode.
    debugChannel.screen = MonoCells();
    const char* value = std::getenv("DEBUG");
    // The mode keeps its initial 0, so DebugPutText drops this and later texts in its default
    // case.
    if (value == nullptr)
        return;
    if (EqualsIgnoringAsciiCase(value, "CONSOLE")) {
        debugChannel.mode = kDebugConsole;
        return;
    }
    debugChannel.mode = kDebugMonochrome;
    MonoShowAtExit();
    // The screen pointer is already set here, so the cells are really blanked and not just the
    // cursor homed.
    DebugClearScreen();
}

void PutMonochrome(const char* text)
{
    for (; *text != '\0'; ++text) {
        // Unsigned, so bytes from 0x80 up are not taken for control bytes below and do not borrow
        // from the attribute.
        auto c = static_cast<uint8_t>(*text);
        // A full row wraps only when the next byte arrives, a newline included.
        if (debugChannel.column >= kMonoColumns)
            DebugNewLine();
        // After exactly 80 characters a newline moves down twice, once for the full row and once
        // for itself, which leaves a blank row.
        if (c == '\n')
            DebugNewLine();
        if (c < 0x20)
            continue;
        // The attribute is the high byte: 'A' (0x41) at row 2, column 5 stores 0x0741 in cell 165.
        debugChannel.screen[debugChannel.row * kMonoColumns + debugChannel.column] =
            static_cast<uint16_t>(kNormalAttribute + c);
        ++debugChannel.column;
    }
}

void PutConsole(const char* text)
{
    VideoPresentNow();
    for (; *text != '\0'; ++text)
        ConsolePutByte(static_cast<uint8_t>(*text));
}

struct FormattedText {
    std::array<char, kTextBufferSize> buffer;
    int32_t result;  // the length, kDebugTextTooLong, or a formatting failure
    bool fits;       // true when the buffer holds the whole text
};

FormattedText Format(const char* format, std::va_list values)
{
    FormattedText text{};
    // The returned length leaves out the terminator, so 255 characters just fit the 256 bytes and
    // 256 do not.
    int length = std::vsnprintf(text.buffer.data(), text.buffer.size(), format, values);
    if (length < 0) {
        text.result = length;
    } else if (static_cast<std::size_t>(length) >= kTextBufferSize) {
        text.result = kDebugTextTooLong;
    } else {
        text.result = length;
        text.fits = true;
    }
    return text;
}

}  // namespace

void DebugClearScreen()
{
    if (debugChannel.screen != nullptr)
        std::fill_n(debugChannel.screen, kMonoCellCount, kBlankCell);
    debugChannel.column = 0;
    debugChannel.row = 0;
}

void DebugNewLine()
{
    debugChannel.column = 0;
    ++debugChannel.row;
    if (debugChannel.row < kMonoRows)
        return;
    // 24 * 80 = 1920: the index of the bottom row's first cell and equally the number of cells
    // above it.
    constexpr int32_t lastRowStart = (kMonoRows - 1) * kMonoColumns;
    if (debugChannel.screen != nullptr) {
        MonoMoveCells(0, kMonoColumns, lastRowStart);
        std::fill_n(debugChannel.screen + lastRowStart, kMonoColumns, kBlankCell);
    }
    // Row 25 would index past the last cell, so the cursor stays on row 24 after a scroll.
    debugChannel.row = kMonoRows - 1;
}

void DebugPutText(const char* text)
{
    if (debugChannel.screen == nullptr)
        SetUp();
    switch (debugChannel.mode) {
    case kDebugMonochrome:
        PutMonochrome(text);
        break;
    case kDebugConsole:
        PutConsole(text);
        break;
    default:
        break;
    }
}

int32_t DebugPrint(const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    FormattedText text = Format(format, values);
    va_end(values);
    if (text.fits)
        DebugPutText(text.buffer.data());
    return text.result;
}

int32_t DebugPrintAt(int32_t column, int32_t row, const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    FormattedText text = Format(format, values);
    va_end(values);
    if (text.fits) {
        // Column 80 may stand because PutMonochrome wraps before it stores a character.
        debugChannel.column = std::clamp(column, 0, kMonoColumns);
        debugChannel.row = std::clamp(row, 0, kMonoRows - 1);
        DebugPutText(text.buffer.data());
    }
    return text.result;
}

void AssertFailed(const char* expression, const char* file, int32_t line)
{
    // The mode as it stands before this report: a report that is the
    // channel's first output leaves the colour screen alone.
    if (debugChannel.mode == kDebugConsole)
        VideoSetMode3();
    DebugPrint("Assertion failed: %s in file %s at line %i\n", expression, file, static_cast<int>(line));
    std::exit(1);
}
