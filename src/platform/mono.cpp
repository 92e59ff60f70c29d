#include "platform/mono.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/write_all.h"
#include "platform/cp437.h"
#include "platform/video.h"

namespace {

std::array<uint16_t, kMonoCellCount> cells{};

bool IsBlank(uint16_t cell)
{
    // Codes 0x00 and 0x20 both show as a space; the attribute does not count.
    uint8_t code = static_cast<uint8_t>(cell & 0xFF);
    return code == 0x00 || code == 0x20;
}

void WriteScreenToStandardError()
{
    std::string text = MonoScreenText(cells);
    if (text.empty())
        return;
    // The colour screen is painted and handed back first: this text starts
    // on a line of its own below it.
    VideoEndOfRun();
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

uint16_t* MonoCells()
{
    return cells.data();
}

bool MonoMoveCells(int32_t destination, int32_t source, int32_t count)
{
    auto inside = [](int32_t start, int32_t length) {
        return start >= 0 && length >= 0 && start <= kMonoCellCount - length;
    };
    if (!inside(destination, count) || !inside(source, count))
        return false;
    std::memmove(cells.data() + destination, cells.data() + source,
                 static_cast<std::size_t>(count) * sizeof(uint16_t));
    return true;
}

std::string MonoScreenText(std::span<const uint16_t, kMonoCellCount> screen)
{
    int32_t lastRow = -1;
    std::array<int32_t, kMonoRows> rowLength{};
    for (int32_t row = 0; row < kMonoRows; ++row) {
        int32_t length = kMonoColumns;
        while (length > 0 && IsBlank(screen[row * kMonoColumns + length - 1]))
            --length;
        rowLength[row] = length;
        if (length > 0)
            lastRow = row;
    }
    std::string text;
    for (int32_t row = 0; row <= lastRow; ++row) {
        for (int32_t column = 0; column < rowLength[row]; ++column)
            text += Cp437Utf8(static_cast<uint8_t>(screen[row * kMonoColumns + column] & 0xFF));
        text += '\n';
    }
    return text;
}

void MonoShowAtExit()
{
    static bool registered = false;
    if (registered)
        return;
    // Statics built after the registration are destroyed before the handler
    // runs: build the glyph table now, so that it outlives the handler.
    Cp437Utf8(0);
    registered = std::atexit(WriteScreenToStandardError) == 0;
}
