#include "screen/screen.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/video.h"

int32_t nScreenRows, nScreenCols;
uint8_t savedCursorStart, savedCursorEnd;
int32_t windowTop, windowLeft, windowBottom, windowRight;
int32_t windowRow, windowCol;
uint8_t textAttribute;
std::array<char, 33> progressBar;

namespace {

constexpr char kBlank = 0x20;
constexpr char kBarEmpty = static_cast<char>(0xB1);  // medium shade
constexpr char kBarFilled = static_cast<char>(0xDB);  // full block
constexpr int32_t kBarCells = 32;
constexpr uint8_t kHiddenCursorStart = 0x20;

// Window coordinates may be anything a caller passes: add without overflow.
int32_t Offset(int32_t base, int32_t delta)
{
    const int64_t sum = int64_t{base} + delta;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()));
}

int64_t WindowLastLine()
{
    return int64_t{windowBottom} - windowTop;
}

// A formatted line into the window: the text at the window cursor, then the
// cursor to the next line, scrolling at once off the window's last line.
void PutWindowLine(std::string_view text)
{
    ScreenPutText(Offset(windowTop, windowRow), Offset(windowLeft, windowCol), text, textAttribute);
    windowCol = 0;
    if (windowRow < std::numeric_limits<int32_t>::max())
        ++windowRow;
    if (windowRow > WindowLastLine()) {
        VideoScrollUp(1, textAttribute, windowTop, windowLeft, windowBottom, windowRight);
        --windowRow;
    }
    WindowSetCursor(windowRow, windowCol);
}

}  // namespace

void ScreenOpen()
{
    const VideoGeometry geometry = VideoReadGeometry();
    nScreenCols = geometry.columns;
    nScreenRows = geometry.rows;
    const VideoCursorShape shape = VideoReadCursorShape();
    savedCursorEnd = shape.end;
    savedCursorStart = shape.start;
    // However the process ends from here on, the user gets the cursor back.
    VideoSetExitCursorShape(savedCursorStart, savedCursorEnd);
    VideoSetCursorShape(kHiddenCursorStart, 0x00);
    WindowSetAttribute(0x07);
    WindowSetRegion(0, 0, nScreenRows - 1, nScreenCols - 1);
    WindowClear();
}

void ScreenClose()
{
    VideoSetCursorShape(savedCursorStart, savedCursorEnd);
    VideoPresentNow();
}

void ScreenPutCell(int32_t row, int32_t column, uint8_t character, uint8_t attribute)
{
    VideoPutCell(row, column, character, attribute);
}

void ScreenPutText(int32_t row, int32_t column, std::string_view text, uint8_t attribute)
{
    if (!text.empty())
        VideoPutRun(row, column, text, attribute);
}

void ScreenBanner(int32_t row, int32_t left, int32_t right, std::string_view text, uint8_t attribute)
{
    const int64_t width = int64_t{right} - left + 1;
    if (width <= 0)
        return;
    // Only the part of the band on the row is ever built.
    const int64_t firstShown = std::max<int64_t>(left, 0);
    const int64_t lastShown = std::min<int64_t>(right, int64_t{nScreenCols} - 1);
    const int64_t length = static_cast<int64_t>(text.size());
    // Halved with its sign, rounding toward minus infinity: the odd blank goes
    // right, the odd character cut goes left.
    const int64_t shift = (width - length) >> 1;

    auto bandChar = [&](int64_t position) {
        const int64_t source = position - shift;
        return source >= 0 && source < length ? text[static_cast<size_t>(source)] : kBlank;
    };
    if (firstShown > lastShown)
        return;
    std::string shown(static_cast<size_t>(lastShown - firstShown + 1), kBlank);
    for (int64_t column = firstShown; column <= lastShown; ++column)
        shown[static_cast<size_t>(column - firstShown)] = bandChar(column - left);
    ScreenPutText(row, static_cast<int32_t>(firstShown), shown, attribute);
    // The transcript shows the band where it stands on the row.
    VideoTranscriptLine(std::string(static_cast<size_t>(firstShown), kBlank) + shown);
}

void WindowSetRegion(int32_t top, int32_t left, int32_t bottom, int32_t right)
{
    windowTop = top;
    windowLeft = left;
    windowBottom = bottom;
    windowRight = right;
    WindowSetCursor(0, 0);
}

void WindowSetCursor(int32_t row, int32_t column)
{
    windowRow = row;
    windowCol = column;
    VideoSetCursorPosition(Offset(windowTop, row), Offset(windowLeft, column));
}

void WindowClear()
{
    VideoScrollUp(0, textAttribute, windowTop, windowLeft, windowBottom, windowRight);
    WindowSetCursor(0, 0);
}

uint8_t WindowSetAttribute(uint8_t attribute)
{
    const uint8_t previous = textAttribute;
    textAttribute = attribute;
    return previous;
}

void WindowPrint(const char* format, ...)
{
    std::string text;
    va_list values;
    va_start(values, format);
    va_list again;
    va_copy(again, values);
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
    }
    va_end(again);
    PutWindowLine(text);
    VideoTranscriptLine(text);
}

namespace {

// Where and what the meter last drew, and the cell count just after; and
// the counts sameFrom .. sameUntil - 1 of that total, which draw the same
// bar and percentage (none once complete).
struct DrawnMeter {
    uint64_t changes = UINT64_MAX;
    int32_t row = 0, column = 0, filled = 0, percent = 0;
    uint8_t attribute = 0;
    int32_t total = 0, sameFrom = 0, sameUntil = 0;
};
DrawnMeter lastMeter;

// The least count at which count * scale / total reaches value.
int64_t FirstCountShowing(int64_t value, int64_t scale, int64_t total)
{
    return (value * total + scale - 1) / scale;
}

// Whether the cells already show the meter for done of total, known
// without dividing.
bool MeterShows(int32_t done, int32_t total)
{
    return done >= lastMeter.sameFrom && done < lastMeter.sameUntil && total == lastMeter.total &&
           lastMeter.changes == VideoCellChanges() && lastMeter.row == Offset(windowTop, windowRow) &&
           lastMeter.column == Offset(windowLeft, windowCol) && lastMeter.attribute == textAttribute;
}

}  // namespace

bool ProgressUpdate(int32_t done, int32_t total)
{
    if (MeterShows(done, total))
        return true;
    // Done and total as drawn: 0 of 0 or less counts as complete.
    uint32_t shownDone = 1;
    uint32_t shownTotal = 1;
    if (total > 0) {
        shownTotal = static_cast<uint32_t>(total);
        shownDone = static_cast<uint32_t>(std::clamp(done, int32_t{0}, total));
    }
    // done x 100 overflows 32 bits past 42 million: go wide only then, since
    // the narrow division is the cheaper one in this per-step call.
    int32_t filled;
    int32_t percent;
    if (shownDone <= UINT32_MAX / 100) {
        filled = static_cast<int32_t>(shownDone * kBarCells / shownTotal);
        percent = static_cast<int32_t>(shownDone * 100 / shownTotal);
    } else {
        filled = static_cast<int32_t>(uint64_t{shownDone} * kBarCells / shownTotal);
        percent = static_cast<int32_t>(uint64_t{shownDone} * 100 / shownTotal);
    }

    // A loop redraws the meter once per step, mostly with the same cells:
    // when nothing has touched the screen since the last draw at this place,
    // the cells already show it.
    const int32_t row = Offset(windowTop, windowRow);
    const int32_t column = Offset(windowLeft, windowCol);
    const bool stillShown = lastMeter.changes == VideoCellChanges() && lastMeter.row == row &&
                            lastMeter.column == column && lastMeter.attribute == textAttribute &&
                            lastMeter.filled == filled && lastMeter.percent == percent;
    const bool finished = total <= 0 || done >= total;
    if (stillShown && !finished)
        return true;

    // "%s  %3d%%" of the bar and the percentage, built by hand in one local
    // pass, then kept in progressBar.
    std::array<char, kBarCells + 6> meter;
    for (int32_t cell = 0; cell < kBarCells; ++cell)
        meter[static_cast<size_t>(cell)] = cell < filled ? kBarFilled : kBarEmpty;
    std::copy_n(meter.begin(), kBarCells, progressBar.begin());
    progressBar[kBarCells] = '\0';
    char* tail = meter.data() + kBarCells;
    tail[0] = kBlank;
    tail[1] = kBlank;
    tail[2] = percent >= 100 ? static_cast<char>('0' + percent / 100) : kBlank;
    tail[3] = percent >= 10 ? static_cast<char>('0' + percent / 10 % 10) : kBlank;
    tail[4] = static_cast<char>('0' + percent % 10);
    tail[5] = '%';
    const std::string_view text(meter.data(), meter.size());
    ScreenPutText(row, column, text, textAttribute);
    lastMeter = {VideoCellChanges(), row, column, filled, percent, textAttribute, total, 0, 0};
    if (total > 0 && done >= 0 && done < total) {
        lastMeter.sameFrom = static_cast<int32_t>(
            std::max(FirstCountShowing(filled, kBarCells, total), FirstCountShowing(percent, 100, total)));
        lastMeter.sameUntil = static_cast<int32_t>(std::min({FirstCountShowing(filled + 1, kBarCells, total),
                                                             FirstCountShowing(percent + 1, 100, total),
                                                             int64_t{total}}));
    }
    // Few calls now change cells, too few for the write count that normally
    // paces the paints: ask the clock.
    VideoPresentIfDue();

    if (!finished)
        return true;
    VideoTranscriptLine(text);
    PutWindowLine({});
    return false;
}

bool ProgressUpdateThrough(int32_t& done, int32_t to, int32_t total)
{
    while (done < to) {
        if (!ProgressUpdate(++done, total))
            return false;
        // The steps up to the next change would find the cells showing them.
        if (MeterShows(done, total))
            done = std::max(done, std::min(to, lastMeter.sameUntil - 1));
    }
    return true;
}
