/*
 * Fills and frames become single-cell writes through the platform's video calls. The three fills
 * share one row-by-row walk over the on-screen part of the rectangle and differ only in the call
 * they make for each cell. ScreenFrame walks its edges itself with the same clipping, taking its
 * characters from FrameSets.
 */
#include "screen/frame.h"

#include <algorithm>

#include "platform/video.h"
#include "screen/screen.h"

const std::array<std::array<char, 10>, 3> FrameSets = {{
    {"\xDA\xC4\xBF\xB3\x20\xB3\xC0\xC4\xD9"},  // single line
    {"\xC9\xCD\xBB\xBA\x20\xBA\xC8\xCD\xBC"},  // double line
    {"\xDB\xDF\xDB\xDB\x20\xDB\xDB\xDC\xDB"},  // solid block
}};

namespace {

struct Span {
    int32_t first;
    int32_t last;  // first > last: nothing
};

// Limits the range to 0 .. count - 1. A range wholly off the screen comes out reversed, so a loop
// over it runs no step: with count 80, 90 .. 95 gives 90 .. 79.
Span Clip(int32_t first, int32_t last, int32_t count)
{
    return {std::max(first, int32_t{0}), std::min(last, count - 1)};
}

template <typename PutCell>
void FillRectangle(int32_t top, int32_t left, int32_t bottom, int32_t right, PutCell put)
{
    const Span rows = Clip(top, bottom, nScreenRows);
    const Span columns = Clip(left, right, nScreenCols);
    for (int32_t row = rows.first; row <= rows.last; ++row)
        for (int32_t column = columns.first; column <= columns.last; ++column)
            put(row, column);
}

}  // namespace

void ScreenFill(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t character,
                uint8_t attribute)
{
    FillRectangle(top, left, bottom, right, [&](int32_t row, int32_t column) {
        VideoPutCell(row, column, character, attribute);
    });
}

void ScreenFillChar(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t character)
{
    FillRectangle(top, left, bottom, right,
                  [&](int32_t row, int32_t column) { VideoPutCharacter(row, column, character); });
}

void ScreenFillAttribute(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t attribute)
{
    FillRectangle(top, left, bottom, right,
                  [&](int32_t row, int32_t column) { VideoPutAttribute(row, column, attribute); });
}

void ScreenFrame(int32_t top, int32_t left, int32_t bottom, int32_t right, FrameStyle style,
                 uint8_t attribute)
{
    // Widened to 64 bits because top + 1 would overflow at INT32_MAX. Past this test left < right
    // and top < bottom, so the 32-bit sums for the edges below cannot overflow.
    if (style >= FrameSets.size() || int64_t{bottom} < int64_t{top} + 1 ||
        int64_t{right} < int64_t{left} + 1)
        return;
    const auto& set = FrameSets[style];
    auto put = [&](int32_t row, int32_t column, int position) {
        VideoPutCell(row, column, static_cast<uint8_t>(set[static_cast<size_t>(position)]), attribute);
    };
    // Only the on-screen part of each edge is walked; VideoPutCell drops the rest.
    const Span inner = Clip(left + 1, right - 1, nScreenCols);
    // Corners belong to neither span. A frame on rows 5 and 6 gives 6 .. 5 here, so it has no side
    // cells.
    const Span sides = Clip(top + 1, bottom - 1, nScreenRows);

    put(top, left, 0);
    for (int32_t column = inner.first; column <= inner.last; ++column)
        put(top, column, 1);
    put(top, right, 2);
    for (int32_t row = sides.first; row <= sides.last; ++row) {
        put(row, left, 3);
        put(row, right, 5);
    }
    put(bottom, left, 6);
    for (int32_t column = inner.first; column <= inner.last; ++column)
        put(bottom, column, 7);
    put(bottom, right, 8);
}
