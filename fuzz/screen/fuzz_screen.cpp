// Arbitrary sequences of the status screen's operations, with positions,
// sizes and counts within and far beyond the screen, on a cell buffer of a
// size taken from the input. After every operation: no cell past the
// screen's rows x columns changed (the storage behind them holds a marker),
// the hardware cursor is on the screen, and the fills and frames changed
// exactly the cells they own and nothing of the window's state.
//
// Input: rows, columns, then operations, each an opcode and its arguments.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/cp437.h"
#include "platform/test_hooks.h"
#include "platform/video.h"
#include "support/video_test.h"
#include "screen/frame.h"
#include "screen/screen.h"

namespace {

// Each input byte stream is decoded into screen calls, and the result of a call is compared with a
// simple cell-by-cell model. Most operations read their arguments, take a Snapshot of the visible
// cells, make the call and hand the old cells to CheckFill, CheckFrame or CheckRun, which work out
// the expected picture on their own. The models share rows and columns, which UseBuffer sets, so
// it has to run before any snapshot or check. The screen module keeps its own size, nScreenRows
// and nScreenCols, and the two may differ after a resize until ScreenOpen runs again.
constexpr VideoCell kMarker{0xA5, 0x5A};

// The size the buffer has now, as read back from the video layer, not the size that was asked for.
int32_t rows, columns;

// A position near the screen (small, around the edges) or any 32-bit value.
int32_t Coordinate(FuzzInput& input)
{
    // The low two bits choose the kind of value and the upper six its detail. Mode 35 gives 35 % 4
    // = 3 and 35 / 4 = 8, so the result is 8 - 8 + rows, the first row below the screen.
    const uint8_t mode = input.Byte();
    switch (mode % 4) {
    case 0:
        return input.I32();
    case 1: {
        static constexpr int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
        return kEdges[(mode / 4) % 7];
    }
    default:
        // Covers -8 to 55, or the same span shifted by rows. The shift uses rows for columns too,
        // so a column lands near its own edge only when the two sizes are close.
        return static_cast<int32_t>(mode / 4) - 8 + (mode % 4 == 3 ? rows : 0);
    }
}

std::string Text(FuzzInput& input)
{
    // Modes below 250 ask for up to 63 bytes of input, which may include NULs. The other six
    // repeat one byte 70250 to 70255 times, so a very long text costs only two bytes of input.
    const uint8_t mode = input.Byte();
    if (mode < 250)
    {
        const std::span<const uint8_t> bytes = input.Bytes(mode % 64);
        return std::string(bytes.begin(), bytes.end());
    }
    // Now and then a long one, longer than any row or screen.
    return std::string(70000 + mode, static_cast<char>(input.Byte()));
}

void MarkBeyondScreen()
{
    // The visible cells lie at the front of the storage, row after row, so the cells to guard
    // start at rows * columns.
    const size_t used = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    std::fill(VideoStorage().begin() + used, VideoStorage().end(), kMarker);
}

void CheckBeyondScreen()
{
    // Built once, on the first call, and as long as the whole storage, so that it covers the tail
    // whatever size the screen takes later.
    static const std::vector<VideoCell> markers(VideoStorage().size(), kMarker);
    const size_t used = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    FUZZ_CHECK(std::memcmp(VideoStorage().data() + used, markers.data(),
                           (VideoStorage().size() - used) * sizeof(VideoCell)) == 0);
    FUZZ_CHECK(VideoCursorRow() >= 0 && VideoCursorRow() < rows);
    FUZZ_CHECK(VideoCursorColumn() >= 0 && VideoCursorColumn() < columns);
}

void UseBuffer(int32_t wantRows, int32_t wantColumns)
{
    // The size may be far out of range, negative included. The checks below expect it to be
    // clamped to 1 and the maximum, not refused.
    VideoTestUseBuffer(wantRows, wantColumns);
    const VideoGeometry geometry = VideoReadGeometry();
    rows = geometry.rows;
    columns = geometry.columns;
    FUZZ_CHECK(rows == std::clamp(wantRows, int32_t{1}, kVideoMaxRows));
    FUZZ_CHECK(columns == std::clamp(wantColumns, int32_t{1}, kVideoMaxColumns));
    // The boundary moves with the size, so the marker has to be laid again before the next
    // CheckBeyondScreen.
    MarkBeyondScreen();
}

std::vector<VideoCell> Snapshot()
{
    // Copies the visible cells only; index row * columns + column in the copy is the same cell as
    // in the storage.
    return {VideoStorage().begin(), VideoStorage().begin() + static_cast<size_t>(rows) * columns};
}

struct WindowState {
    int32_t top, left, bottom, right, row, column, cursorRow, cursorColumn;
    uint8_t attribute;
    // Compares all nine fields, so a fill or frame that moves either cursor or alters the current
    // attribute is caught.
    bool operator==(const WindowState&) const = default;
};

WindowState Window()
{
    return {windowTop, windowLeft, windowBottom, windowRight, windowRow, windowCol,
            VideoCursorRow(), VideoCursorColumn(), textAttribute};
}

// Both ends count. With last below first nothing is inside, which is how the models expect an
// inverted rectangle to change no cell.
bool Inside(int32_t value, int32_t first, int32_t last) { return value >= first && value <= last; }

// What a fill leaves: the cells of the rectangle on the screen (and on the
// screen the module was opened on) changed as asked, every other cell kept.
enum class FillKind { both, character, attribute };

void CheckFill(const std::vector<VideoCell>& before, int32_t top, int32_t left, int32_t bottom, int32_t right,
               FillKind kind, uint8_t character, uint8_t attribute, bool clippedToModule = true)
{
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const size_t at = static_cast<size_t>(r) * columns + c;
            VideoCell want = before[at];
            // The module's own size matters once the buffer has grown: opened at 25 rows and
            // enlarged to 50, a fill is still expected to leave rows 25 to 49 alone. ScreenPutCell
            // is checked without this limit.
            if (Inside(r, top, bottom) && Inside(c, left, right) &&
                (!clippedToModule || (r < nScreenRows && c < nScreenCols))) {
                if (kind != FillKind::attribute)
                    want.character = character;
                if (kind != FillKind::character)
                    want.attribute = attribute;
            }
            FUZZ_CHECK(VideoStorage()[at].character == want.character &&
                       VideoStorage()[at].attribute == want.attribute);
        }
}

void CheckFrame(const std::vector<VideoCell>& before, int32_t top, int32_t left, int32_t bottom, int32_t right,
                FrameStyle style, uint8_t attribute)
{
    // A frame needs two rows and two columns at least, and a style that has a set; otherwise no
    // cell may change. The sums are 64-bit because top + 1 would overflow at INT32_MAX.
    const bool drawn = style < FrameSets.size() && int64_t{bottom} >= int64_t{top} + 1 &&
                       int64_t{right} >= int64_t{left} + 1;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const size_t at = static_cast<size_t>(r) * columns + c;
            VideoCell want = before[at];
            const bool onOutline = Inside(r, top, bottom) && Inside(c, left, right) &&
                                   (r == top || r == bottom || c == left || c == right);
            if (drawn && onOutline) {
                // A set holds its characters as three lines of three: top, middle, bottom, each
                // left, middle, right. The bottom right corner is 3 * 2 + 2 = 8; the centre, 4, is
                // not used, since such a cell is not on the outline.
                const int line = r == bottom ? 2 : r == top ? 0 : 1;
                const int place = c == right ? 2 : c == left ? 0 : 1;
                want = {static_cast<uint8_t>(FrameSets[style][static_cast<size_t>(3 * line + place)]), attribute};
            }
            FUZZ_CHECK(VideoStorage()[at].character == want.character &&
                       VideoStorage()[at].attribute == want.attribute);
        }
}

int32_t ClampedSum(int32_t base, int32_t delta)
{
    // Added in 64 bits and held at the limits. A window top of 5 with a cursor row of INT32_MAX
    // stays far below the screen instead of wrapping round to a negative row.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{base} + delta, INT32_MIN, INT32_MAX));
}

// A run from an on-screen cell fills cells in storage order up to the
// screen's last cell; from off the screen it writes nothing.
void CheckRun(const std::vector<VideoCell>& before, int32_t row, int32_t column, std::string_view text,
              uint8_t attribute)
{
    const bool onScreen = row >= 0 && row < rows && column >= 0 && column < columns;
    // Off the screen, start is one past the last cell, so the loop expects no change at all. On 80
    // columns, row 1 and column 78 give 158, and four characters fill 158 to 161, the last two at
    // the start of row 2.
    const size_t start = onScreen ? static_cast<size_t>(row) * columns + column : before.size();
    for (size_t at = 0; at < before.size(); ++at) {
        VideoCell want = before[at];
        if (at >= start && at - start < text.size())
            want = {static_cast<uint8_t>(text[at - start]), attribute};
        FUZZ_CHECK(VideoStorage()[at].character == want.character &&
                   VideoStorage()[at].attribute == want.attribute);
    }
}

void RunOperation(FuzzInput& input)
{
    const uint8_t opcode = input.Byte();
    switch (opcode % 17) {
    case 0: {
        // Separate declarators are evaluated from left to right, which the arguments of one call
        // are not. Reading the input this way keeps its meaning the same with any compiler.
        const int32_t row = Coordinate(input), column = Coordinate(input);
        const uint8_t character = input.Byte(), attribute = input.Byte();
        // Taken after the arguments are read and directly before the call, so that any difference
        // comes from the call alone.
        const std::vector<VideoCell> before = Snapshot();
        ScreenPutCell(row, column, character, attribute);
        CheckFill(before, row, column, row, column, FillKind::both, character, attribute, false);
        break;
    }
    case 1: {
        const int32_t row = Coordinate(input), column = Coordinate(input);
        const std::string text = Text(input);
        const uint8_t attribute = input.Byte();
        const std::vector<VideoCell> before = Snapshot();
        ScreenPutText(row, column, text, attribute);
        CheckRun(before, row, column, text, attribute);
        break;
    }
    case 2: {
        const int32_t top = Coordinate(input), left = Coordinate(input);
        const int32_t bottom = Coordinate(input), right = Coordinate(input);
        WindowSetRegion(top, left, bottom, right);
        FUZZ_CHECK(windowRow == 0 && windowCol == 0);
        break;
    }
    case 3: {
        const int32_t row = Coordinate(input), column = Coordinate(input);
        WindowSetCursor(row, column);
        // The position is kept as given, even when it lies outside the window or the screen; later
        // prints have to cope with it.
        FUZZ_CHECK(windowRow == row && windowCol == column);
        break;
    }
    case 4:
        WindowClear();
        FUZZ_CHECK(windowRow == 0 && windowCol == 0);
        break;
    case 5: {
        const uint8_t previous = textAttribute, attribute = input.Byte();
        FUZZ_CHECK(WindowSetAttribute(attribute) == previous);
        FUZZ_CHECK(textAttribute == attribute);
        break;
    }
    case 6: {
        const std::string text = Text(input);
        const int32_t number = input.I32();
        // Empties the transcript, so that what is taken after the print is this line only.
        VideoTestTakeTranscript();
        const std::vector<VideoCell> before = Snapshot();
        const int32_t rowBefore = windowRow;
        // Worked out before the print, which moves the window cursor.
        const int32_t atRow = ClampedSum(windowTop, windowRow), atColumn = ClampedSum(windowLeft, windowCol);
        const uint8_t attribute = textAttribute;
        // Built from the C string, so it ends at the first NUL, just as %s does.
        std::string line(text.c_str());
        // The high bit picks the format: opcode 142 prints the text alone, opcode 6 adds a number
        // and a percent sign, so that 7 and "ab" become "7: ab %".
        if (opcode & 0x80) {
            WindowPrint("%s", text.c_str());
        } else {
            WindowPrint("%d: %s %%", number, text.c_str());
            line = std::to_string(number) + ": " + line + " %";
        }
        // The transcript has the whole line, however long, trailing blanks trimmed.
        std::string printed = line;
        // A line of blanks only, or an empty one, leaves nothing but the newline.
        const size_t kept = printed.find_last_not_of(' ');
        printed.resize(kept == std::string::npos ? 0 : kept + 1);
        FUZZ_CHECK(VideoTestTakeTranscript() == Cp437ToUtf8(printed) + "\n");
        FUZZ_CHECK(windowCol == 0);
        // Without a scroll the line stands where the window cursor was.
        if (rowBefore < INT32_MAX && windowRow == rowBefore + 1)
            CheckRun(before, atRow, atColumn, line, attribute);
        break;
    }
    case 7: {
        const int32_t done = Coordinate(input), total = Coordinate(input);
        const bool more = ProgressUpdate(done, total);
        FUZZ_CHECK(more == (total > 0 && done < total));
        // The bar: one filled cell per 32nd done, counts outside 0..total tamed.
        const int64_t shown = total > 0 ? std::clamp(done, int32_t{0}, total) : 1;
        // Rounded down: 3 of 10 gives 96 / 10 = 9 filled cells. A total of zero or less counts as
        // finished and gives 32, a full bar. The product is 64-bit because a large count times 32
        // does not fit in 32.
        const int64_t filled = shown * 32 / (total > 0 ? total : 1);
        for (int64_t cell = 0; cell < 32; ++cell)
            FUZZ_CHECK(progressBar[static_cast<size_t>(cell)] == (cell < filled ? '\xDB' : '\xB1'));
        FUZZ_CHECK(progressBar[32] == '\0');
        break;
    }
    case 8:
    case 9:
    case 10: {
        const int32_t top = Coordinate(input), left = Coordinate(input);
        const int32_t bottom = Coordinate(input), right = Coordinate(input);
        // Both bytes are read for all three fills, although two of them use only one, so the input
        // is laid out alike for each.
        const uint8_t character = input.Byte(), attribute = input.Byte();
        const std::vector<VideoCell> before = Snapshot();
        const WindowState window = Window();
        FillKind kind = FillKind::both;
        if (opcode % 17 == 8) {
            ScreenFill(top, left, bottom, right, character, attribute);
        } else if (opcode % 17 == 9) {
            kind = FillKind::character;
            ScreenFillChar(top, left, bottom, right, character);
        } else {
            kind = FillKind::attribute;
            ScreenFillAttribute(top, left, bottom, right, attribute);
        }
        CheckFill(before, top, left, bottom, right, kind, character, attribute);
        FUZZ_CHECK(Window() == window);
        break;
    }
    case 11: {
        const int32_t top = Coordinate(input), left = Coordinate(input);
        const int32_t bottom = Coordinate(input), right = Coordinate(input);
        const FrameStyle style = input.Byte() % 4;
        const uint8_t attribute = input.Byte();
        const std::vector<VideoCell> before = Snapshot();
        const WindowState window = Window();
        ScreenFrame(top, left, bottom, right, style, attribute);
        // The frame is clipped to the screen it was opened on as well.
        if (nScreenRows == rows && nScreenCols == columns)
            CheckFrame(before, top, left, bottom, right, style, attribute);
        FUZZ_CHECK(Window() == window);
        break;
    }
    case 12: {
        const int32_t row = Coordinate(input), left = Coordinate(input), right = Coordinate(input);
        const std::string text = Text(input);
        const uint8_t attribute = input.Byte();
        const std::vector<VideoCell> before = Snapshot();
        ScreenBanner(row, left, right, text, attribute);
        // Centred in the band, the odd blank to the right; only the band's
        // cells on the row change.
        const int64_t width = int64_t{right} - left + 1;
        // Rounds down on either side of zero. Width 10 and 5 characters give 2, so two blanks go
        // left and three right. Width 4 and 7 characters give -2, so the band shows characters 2
        // to 5, losing two on the left and one on the right.
        const int64_t shift = width - static_cast<int64_t>(text.size()) >= 0
                                  ? (width - static_cast<int64_t>(text.size())) / 2
                                  : -((static_cast<int64_t>(text.size()) - width + 1) / 2);
        if (nScreenRows != rows || nScreenCols != columns)
            break;  // a band wider than the screen runs on into the next row
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                const size_t at = static_cast<size_t>(r) * columns + c;
                VideoCell want = before[at];
                if (r == row && c >= left && c <= right) {
                    const int64_t source = c - int64_t{left} - shift;
                    const bool inText = source >= 0 && source < static_cast<int64_t>(text.size());
                    want = {static_cast<uint8_t>(inText ? text[static_cast<size_t>(source)] : ' '), attribute};
                }
                FUZZ_CHECK(VideoStorage()[at].character == want.character &&
                           VideoStorage()[at].attribute == want.attribute);
            }
        break;
    }
    case 13:
        // May come at any point, also twice in a row, and the operations after it run on a closed
        // screen.
        ScreenClose();
        break;
    case 14:
        ScreenOpen();
        // Opening takes over the current buffer size, which brings the full frame and banner
        // checks back into force after a resize.
        FUZZ_CHECK(nScreenRows == rows && nScreenCols == columns);
        break;
    case 15: {
        // The screen changes size under the module, as a terminal may.
        const int32_t newRows = Coordinate(input), newColumns = Coordinate(input);
        UseBuffer(newRows, newColumns);
        break;
    }
    default: {
        const int32_t lines = Coordinate(input);
        const int32_t top = Coordinate(input), left = Coordinate(input);
        const int32_t bottom = Coordinate(input), right = Coordinate(input);
        // The cells moved are not compared with a model; the caller's check of the marker and
        // cursor is what covers this operation.
        VideoScrollUp(lines, input.Byte(), top, left, bottom, right);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input{data, size};
    const int32_t wantRows = 1 + input.Byte();
    const int32_t wantColumns = 1 + input.Byte();
    // Has to come before ScreenOpen, which takes its size from this buffer.
    UseBuffer(wantRows, wantColumns);
    ScreenOpen();
    CheckBeyondScreen();
    // A turn uses up at least the opcode byte, and the limit of 400 bounds the time a long input
    // can take.
    for (int operations = 0; !input.Empty() && operations < 400; ++operations) {
        RunOperation(input);
        CheckBeyondScreen();
        // Dropped after each operation, so that the text does not pile up over a run.
        VideoTestTakeTranscript();
    }
    ScreenClose();
    CheckBeyondScreen();
    VideoTestTakeTranscript();
    return 0;
}
