// The status screen on the cell buffer alone: banners, the window, the meter.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/video.h"
#include "support/video_test.h"
#include "screen/frame.h"
#include "screen/screen.h"

namespace {

// The meter's two bar cells: kShade for the part still to do, kBlock for the part done.
constexpr uint8_t kShade = 0xB1;
constexpr uint8_t kBlock = 0xDB;

// Reads both end columns and returns raw cell bytes, so a line feed stored in a cell comes back as
// '\n'.
std::string Chars(int32_t row, int32_t first, int32_t last)
{
    std::string text;
    for (int32_t column = first; column <= last; ++column)
        text += static_cast<char>(VideoReadCell(row, column).character);
    return text;
}

// Uses the geometry of the moment, so two snapshots can be compared cell by cell only if the
// screen kept its size.
std::vector<VideoCell> Snapshot()
{
    std::vector<VideoCell> cells;
    for (int32_t row = 0; row < nScreenRows; ++row)
        for (int32_t column = 0; column < nScreenCols; ++column)
            cells.push_back(VideoReadCell(row, column));
    return cells;
}

// The size check comes first because the loop indexes b by the length of a.
bool Same(const std::vector<VideoCell>& a, const std::vector<VideoCell>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].character != b[i].character || a[i].attribute != b[i].attribute)
            return false;
    return true;
}

// The order matters: the buffer sets the size, ScreenOpen reads it, and taking the transcript last
// drops whatever the opening recorded.
void Open(int32_t rows = 25, int32_t columns = 80)
{
    VideoTestUseBuffer(rows, columns);
    ScreenOpen();
    VideoTestTakeTranscript();
}

// Every cell marked, so that untouched cells show.
void MarkScreen()
{
    // Run this after Open, since the loops use the geometry that ScreenOpen sets.
    for (int32_t row = 0; row < nScreenRows; ++row)
        for (int32_t column = 0; column < nScreenCols; ++column)
            ScreenPutCell(row, column, '#', 0x4E);
}

// 28 characters long, so on 80 columns it has 26 blanks on either side and covers columns 26 to
// 53.
const std::string kTitle = "Palette lookup table builder";

// Neighbouring letters differ, so a cut in the wrong place shows. The sequence repeats after 26,
// so a shift of exactly 26 would not.
std::string Letters(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += static_cast<char>('A' + i % 26);
    return text;
}

// One band on row 7. Both left and right belong to it, so its width is right - left + 1, which is
// also the length of the expected band.
struct BannerCase {
    int32_t columns;
    int32_t left;
    int32_t right;
    std::string text;
    std::string band;  // what the band must show, cell by cell
};

TEST(ScreenBanner, CentresOrCutsTheTextAndColoursTheWholeBand)
{
    const std::string t46 = Letters(46);
    const std::string t47 = Letters(47);
    // The text starts at half the difference between band and text, rounded down. With 46 letters
    // in 40 cells the difference is -6, so 3 letters are lost on the left. With 47 it is -7, which
    // rounds to -4, so 4 are lost on the left and 3 on the right.
    const std::vector<BannerCase> cases = {
        {80, 0, 79, kTitle, std::string(26, ' ') + kTitle + std::string(26, ' ')},
        {40, 0, 39, kTitle, std::string(6, ' ') + kTitle + std::string(6, ' ')},
        // Odd room: the extra blank on the right.
        {80, 10, 38, kTitle, kTitle + " "},
        {80, 10, 36, kTitle, kTitle.substr(1)},
        {80, 10, 35, kTitle, kTitle.substr(1, 26)},
        {40, 0, 39, t46, t46.substr(3, 40)},
        {40, 0, 39, t47, t47.substr(4, 40)},
        {80, 5, 32, kTitle, kTitle},
        {80, 3, 12, "", std::string(10, ' ')},
    };
    for (const BannerCase& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.left) + ".." + std::to_string(c.right));
        Open(25, c.columns);
        MarkScreen();
        // The window covers row 7, so a banner that wrote through the window or moved its cursor
        // would be caught. The hardware cursor belongs at row 3 + 2 = 5, column 2 + 4 = 6.
        WindowSetRegion(3, 2, 9, 30);
        WindowSetCursor(2, 4);
        WindowSetAttribute(0x1E);
        ScreenBanner(7, c.left, c.right, c.text, 0x3F);
        EXPECT_EQ(Chars(7, c.left, c.right), c.band);
        for (int32_t column = 0; column < c.columns; ++column) {
            const bool inBand = column >= c.left && column <= c.right;
            EXPECT_EQ(VideoReadCell(7, column).attribute, inBand ? 0x3F : 0x4E) << column;
            if (!inBand) {
                EXPECT_EQ(VideoReadCell(7, column).character, '#') << column;
            }
        }
        // The rows above and below must keep their marks, so the banner may not wrap or spill.
        EXPECT_EQ(Chars(6, 0, c.columns - 1), std::string(c.columns, '#'));
        EXPECT_EQ(Chars(8, 0, c.columns - 1), std::string(c.columns, '#'));
        // The window, its cursor, the hardware cursor and the attribute stay.
        EXPECT_EQ(windowRow, 2);
        EXPECT_EQ(windowCol, 4);
        EXPECT_EQ(VideoCursorRow(), 5);
        EXPECT_EQ(VideoCursorColumn(), 6);
        EXPECT_EQ(textAttribute, 0x1E);
    }
}

TEST(ScreenOpen, ClearsTheWholeScreenAndHidesTheCursor)
{
    VideoTestUseBuffer(25, 80);
    // The last cell is dirtied first, so that clearing is proved right up to the far corner.
    ScreenPutCell(24, 79, 'x', 0x4F);
    VideoSetCursorPosition(10, 10);
    ScreenOpen();
    EXPECT_EQ(nScreenRows, 25);
    EXPECT_EQ(nScreenCols, 80);
    // The shape in force is saved before the hidden one replaces it. Saving afterwards would lose
    // the shape that ScreenClose has to give back.
    EXPECT_EQ(savedCursorStart, 6);
    EXPECT_EQ(savedCursorEnd, 7);
    EXPECT_EQ(VideoReadCursorShape().start, 0x20);
    EXPECT_EQ(VideoReadCursorShape().end, 0x00);
    for (const VideoCell& cell : Snapshot()) {
        ASSERT_EQ(cell.character, 0x20);
        ASSERT_EQ(cell.attribute, 0x07);
    }
    EXPECT_EQ(windowTop, 0);
    EXPECT_EQ(windowLeft, 0);
    EXPECT_EQ(windowBottom, 24);
    EXPECT_EQ(windowRight, 79);
    EXPECT_EQ(VideoCursorRow(), 0);
    EXPECT_EQ(VideoCursorColumn(), 0);
    // WindowSetAttribute returns the attribute it replaces, so this pair reads the initial 0x07
    // and then puts it back.
    EXPECT_EQ(WindowSetAttribute(0x1E), 0x07);
    EXPECT_EQ(WindowSetAttribute(0x07), 0x1E);
}

TEST(ScreenOpen, TakesTheGeometryTheScreenReports)
{
    Open(50, 132);
    EXPECT_EQ(nScreenRows, 50);
    EXPECT_EQ(nScreenCols, 132);
    // Window edges are the last row and column themselves, one less than the counts.
    EXPECT_EQ(windowBottom, 49);
    EXPECT_EQ(windowRight, 131);
}

TEST(ScreenClose, GivesTheCursorBackWhereTheLastMessageLeftIt)
{
    Open();
    VideoSetCursorShape(0x0B, 0x0C);  // a shape other than the default
    // Opening again saves the new shape, so ScreenClose has to restore what was saved and not a
    // fixed default.
    ScreenOpen();
    ScreenBanner(0, 0, 79, kTitle, 0x3F);
    WindowSetRegion(1, 0, 23, 79);
    WindowPrint("one");
    WindowPrint("two %i", 2);
    const auto before = Snapshot();
    ScreenClose();
    EXPECT_EQ(VideoReadCursorShape().start, 0x0B);
    EXPECT_EQ(VideoReadCursorShape().end, 0x0C);
    // Two messages leave the window on its row 2, and the window starts at screen row 1.
    EXPECT_EQ(VideoCursorRow(), 3);
    EXPECT_EQ(VideoCursorColumn(), 0);
    EXPECT_EQ(windowRow, 2);
    // Closing gives back the cursor but leaves the picture as it was.
    EXPECT_TRUE(Same(before, Snapshot()));
}

TEST(ScreenPutText, RunsOnInStorageOrderAndTakesNoControlCodes)
{
    Open(25, 80);
    // Six characters from column 77: three fill row 2 to its end and the rest go on at row 3,
    // column 0. The '\n' and '\r' take up a cell each and move nothing.
    ScreenPutText(2, 77, std::string("ab\ncd\r", 6), 0x1F);
    EXPECT_EQ(Chars(2, 77, 79), "ab\n");
    EXPECT_EQ(Chars(3, 0, 2), "cd\r");
    EXPECT_EQ(VideoReadCell(3, 2).attribute, 0x1F);
    // The cell just after the text keeps its old colour.
    EXPECT_EQ(VideoReadCell(3, 3).attribute, 0x07);
    const auto before = Snapshot();
    ScreenPutText(4, 4, "", 0x1F);
    EXPECT_TRUE(Same(before, Snapshot()));
}

TEST(WindowPrint, ScrollsEagerlyAtTheWindowsLastLine)
{
    Open(25, 80);
    ScreenBanner(0, 0, 79, kTitle, 0x3F);
    ScreenBanner(24, 0, 79, "footer", 0x3F);
    WindowSetRegion(1, 0, 23, 79);
    // The window has 23 lines. 22 messages fill all but the last, and the cursor waits on that
    // blank line, window row 22.
    for (int i = 1; i <= 22; ++i)
        WindowPrint("message %d", i);
    // The window starts at row 1, so message i sits on screen row i. Padding brings the expected
    // text to the 11 cells read.
    for (int i = 1; i <= 22; ++i)
        EXPECT_EQ(Chars(i, 0, 10), "message " + std::to_string(i) + (i < 10 ? "  " : " "));
    EXPECT_EQ(Chars(23, 0, 79), std::string(80, ' '));
    EXPECT_EQ(windowRow, 22);

    // This message is written on the last line and the window scrolls at once, without waiting for
    // the next message. Message 1 is lost, message i moves to row i - 1, and the last line is
    // blank again.
    WindowPrint("message %d", 23);
    for (int i = 2; i <= 23; ++i)
        EXPECT_EQ(Chars(i - 1, 0, 10), "message " + std::to_string(i) + (i < 10 ? "  " : " "));
    EXPECT_EQ(Chars(23, 0, 79), std::string(80, ' '));
    EXPECT_EQ(VideoReadCell(23, 0).attribute, 0x07);
    EXPECT_EQ(windowRow, 22);
    EXPECT_EQ(VideoCursorRow(), 23);
    EXPECT_EQ(VideoCursorColumn(), 0);
    // The banners outside the window never move.
    EXPECT_EQ(Chars(0, 26, 53), kTitle);
    // Six letters centred on 80 columns start at (80 - 6) / 2 = 37.
    EXPECT_EQ(Chars(24, 37, 42), "footer");
}

TEST(WindowPrint, ScrollsOnlyTheWindowAndBringsInTheTextAttribute)
{
    Open(25, 80);
    MarkScreen();
    // Three rows of 11 cells. "a" and "b" fill the first two, and "c" on the third makes the
    // window scroll, which drops "a".
    WindowSetRegion(5, 10, 7, 20);
    WindowSetAttribute(0x1E);
    WindowPrint("a");
    WindowPrint("b");
    WindowPrint("c");
    // A message writes just its own characters, so the marks to its right stay and move up with
    // the line.
    EXPECT_EQ(Chars(5, 9, 21), std::string("#b").append(11, '#'));
    EXPECT_EQ(Chars(6, 9, 21), std::string("#c").append(11, '#'));
    // The line brought in is blank from column 10 to 20, while columns 9 and 21 outside the window
    // keep their marks.
    EXPECT_EQ(Chars(7, 9, 21), std::string("#").append(11, ' ').append("#"));
    EXPECT_EQ(VideoReadCell(7, 10).attribute, 0x1E);
    EXPECT_EQ(VideoReadCell(7, 9).attribute, 0x4E);
    EXPECT_EQ(Chars(8, 9, 21), std::string(13, '#'));
    EXPECT_EQ(Chars(4, 9, 21), std::string(13, '#'));
}

TEST(WindowPrint, OneLineWindowShowsOnlyAMeterInProgress)
{
    Open(25, 80);
    WindowSetRegion(10, 0, 10, 79);
    // Ending the message scrolls the single line away, so nothing of it remains to be seen.
    WindowPrint("gone at once");
    EXPECT_EQ(Chars(10, 0, 79), std::string(80, ' '));
    EXPECT_EQ(windowRow, 0);
    // An unfinished meter does not end its line, so it stays visible until the call that completes
    // it scrolls it off too.
    EXPECT_TRUE(ProgressUpdate(1, 2));
    EXPECT_EQ(Chars(10, 32, 37), "   50%");
    EXPECT_FALSE(ProgressUpdate(2, 2));
    EXPECT_EQ(Chars(10, 0, 79), std::string(80, ' '));
    EXPECT_EQ(windowRow, 0);
}

TEST(WindowPrint, LineFeedIsACellAndTheOldTailStays)
{
    Open(25, 80);
    WindowPrint("0123456789");
    // Going back over the old text shows that a message does not blank the rest of its line: three
    // cells change and "3456789" stays.
    WindowSetCursor(0, 0);
    WindowPrint("x\ny");
    EXPECT_EQ(Chars(0, 0, 10), "x\ny3456789 ");
    EXPECT_EQ(windowRow, 1);
    EXPECT_EQ(windowCol, 0);
    // An empty message still uses up a line.
    WindowPrint("%s", "");
    EXPECT_EQ(Chars(1, 0, 79), std::string(80, ' '));
    EXPECT_EQ(windowRow, 2);
}

TEST(WindowPrint, TextLongerThanAnyFixedBufferIsNotCut)
{
    Open(25, 80);
    // 300 letters take three full rows of 80 and 60 cells of a fourth.
    const std::string text = Letters(300);
    WindowPrint("%s", text.c_str());
    EXPECT_EQ(Chars(0, 0, 79) + Chars(1, 0, 79) + Chars(2, 0, 79) + Chars(3, 0, 59), text);
    // The transcript holds the message as one line. Wrapping at the edge of the screen adds no
    // line break to it.
    EXPECT_EQ(VideoTestTakeTranscript(), text + "\n");
}

TEST(WindowClear, BlanksTheWindowOnly)
{
    Open(25, 80);
    MarkScreen();
    WindowSetRegion(5, 10, 12, 30);
    WindowSetCursor(3, 3);
    WindowSetAttribute(0x1E);
    // Besides blanking the cells in the current attribute, this sends the cursor to the window's
    // first cell, screen row 5 and column 10.
    WindowClear();
    for (int32_t row = 0; row < 25; ++row)
        for (int32_t column = 0; column < 80; ++column) {
            const bool inside = row >= 5 && row <= 12 && column >= 10 && column <= 30;
            const VideoCell cell = VideoReadCell(row, column);
            ASSERT_EQ(cell.character, inside ? 0x20 : '#') << row << "," << column;
            ASSERT_EQ(cell.attribute, inside ? 0x1E : 0x4E) << row << "," << column;
        }
    EXPECT_EQ(windowRow, 0);
    EXPECT_EQ(windowCol, 0);
    EXPECT_EQ(VideoCursorRow(), 5);
    EXPECT_EQ(VideoCursorColumn(), 10);
}

TEST(WindowSetCursor, MovesTheHardwareCursorEvenWhileHidden)
{
    Open(25, 80);
    WindowSetRegion(4, 6, 20, 70);
    WindowSetCursor(3, 5);
    // The position is the window's origin plus the cursor within it: 4 + 3 = 7 and 6 + 5 = 11.
    EXPECT_EQ(VideoCursorRow(), 7);
    EXPECT_EQ(VideoCursorColumn(), 11);
    EXPECT_EQ(VideoReadCursorShape().start, 0x20);
}

// The bar has 32 cells and both figures are rounded down. For 63 of 64 that is 63 * 32 / 64 = 31
// cells and 63 * 100 / 64 = 98 percent.
struct MeterCase {
    int32_t done;
    int32_t total;
    int filled;
    const char* percent;  // the six cells after the bar
};

TEST(ProgressUpdate, DrawsTheBarAndPercentOfEachStep)
{
    // Because of the rounding, a full bar and 100% appear only when the total is reached: 255 of
    // 256 still shows 31 cells and 99%.
    const std::vector<MeterCase> cases = {
        {0, 256, 0, "    0%"},   {1, 256, 0, "    0%"},   {64, 256, 8, "   25%"},
        {255, 256, 31, "   99%"}, {256, 256, 32, "  100%"}, {2, 3, 21, "   66%"},
        {63, 64, 31, "   98%"},
        // Products beyond 32 bits still give the plain ratio.
        {30'000'000, 40'000'000, 24, "   75%"}, {INT32_MAX - 1, INT32_MAX, 31, "   99%"},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        // A newly opened and marked screen for each case makes the meter draw its cells anew.
        // Otherwise cells left by the case before could hide a missing write.
        Open(25, 80);
        MarkScreen();
        WindowSetRegion(2, 4, 20, 70);
        WindowSetCursor(3, 2);
        WindowSetAttribute(0x1E);
        const bool more = ProgressUpdate(c.done, c.total);
        EXPECT_EQ(more, c.done < c.total);
        // Window column 2 is screen column 6, and the 32 bar cells plus 6 for the percentage end
        // at column 43. The row is 2 + 3 = 5.
        const std::string meter = Chars(5, 6, 43);
        EXPECT_EQ(meter.substr(0, 32),
                  std::string(c.filled, static_cast<char>(kBlock)) +
                      std::string(32 - c.filled, static_cast<char>(kShade)));
        EXPECT_EQ(meter.substr(32), c.percent);
        for (int32_t column = 6; column <= 43; ++column)
            EXPECT_EQ(VideoReadCell(5, column).attribute, 0x1E);
        EXPECT_EQ(VideoReadCell(5, 5).character, '#');
        EXPECT_EQ(VideoReadCell(5, 44).character, '#');
        // progressBar keeps the bar last drawn as text with a closing zero, and it must agree with
        // the cells.
        EXPECT_EQ(std::string(progressBar.data()), meter.substr(0, 32));
        // Until it finishes, the meter leaves the cursor at its own start, so the next call draws
        // over it. Finishing moves to the start of the next line.
        EXPECT_EQ(windowRow, more ? 3 : 4);
        EXPECT_EQ(windowCol, more ? 2 : 0);
        EXPECT_EQ(VideoCursorRow(), more ? 5 : 6);
        EXPECT_EQ(VideoCursorColumn(), more ? 6 : 4);
    }
}

// The cells of the meter for done of total (0 <= done <= total), worked out
// here in the plain way: the bar, then the percentage.
std::string MeterFor(int32_t done, int32_t total)
{
    // The count is widened before it is multiplied, as 32 or 100 times a large count would not fit
    // in 32 bits. The total must not be zero.
    const int64_t filled = int64_t{done} * 32 / total;
    const int64_t percent = int64_t{done} * 100 / total;
    // Two blanks, three digits, the percent sign and the closing zero need 7 bytes, enough as long
    // as the percentage is at most 100.
    char shown[8];
    std::snprintf(shown, sizeof shown, "  %3d%%", static_cast<int>(percent));
    return std::string(static_cast<size_t>(filled), static_cast<char>(kBlock)) +
           std::string(static_cast<size_t>(32 - filled), static_cast<char>(kShade)) + shown;
}

// Step by step through whole tables, as the builders call it: after every
// step the cells show that step's bar and percentage, also at the steps
// where either just changes (most steps draw nothing new and are skipped).
TEST(ProgressUpdate, EveryStepOfATableShowsItsOwnCount)
{
    // With totals below 32 a step moves the bar by several cells. Those around 32 and 100 put the
    // changes of bar and percentage next to each other, and with 9973 many steps change neither.
    for (const int32_t total : {1, 2, 3, 31, 32, 33, 99, 100, 101, 257, 9973}) {
        SCOPED_TRACE(total);
        Open(25, 80);
        WindowSetRegion(2, 4, 20, 70);
        WindowSetCursor(3, 2);
        // Stops before the total, because the finishing call moves the cursor off the row being
        // read.
        for (int32_t done = 0; done < total; ++done) {
            ASSERT_TRUE(ProgressUpdate(done, total));
            ASSERT_EQ(Chars(5, 6, 43), MeterFor(done, total)) << done << " of " << total;
        }
        EXPECT_FALSE(ProgressUpdate(total, total));
    }
}

// Runs of steps at once, of every length, end showing what the same steps
// one by one would: the bar and percentage of the run's last step, at the
// steps where either just changes too; a run reaching the total finishes.
TEST(ProgressUpdate, ARunOfStepsShowsWhatItsStepsWould)
{
    // Used in turn, over and over. 31250 is exactly one bar cell when the total is 1000000, while
    // the short runs often end without a visible change.
    const int32_t runs[] = {1, 2, 7, 50, 999, 31250};
    for (const int32_t total : {1, 3, 32, 33, 101, 9973, 1000000}) {
        SCOPED_TRACE(total);
        Open(25, 80);
        WindowSetRegion(2, 4, 20, 70);
        WindowSetCursor(3, 2);
        int32_t done = 0;
        ASSERT_TRUE(ProgressUpdate(0, total));
        // The runs are held to total - 1, so the finishing run is checked by itself below. With a
        // total of 1 the loop does not run at all.
        for (size_t n = 0; done < total - 1; ++n) {
            const int32_t to = std::min(total - 1, done + runs[n % std::size(runs)]);
            // The call moves done forward itself, so the next run starts from where this one
            // ended.
            ASSERT_TRUE(ProgressUpdateThrough(done, to, total));
            ASSERT_EQ(done, to);
            ASSERT_EQ(Chars(5, 6, 43), MeterFor(done, total)) << done << " of " << total;
        }
        EXPECT_FALSE(ProgressUpdateThrough(done, total, total));
        EXPECT_EQ(done, total);
        EXPECT_EQ(Chars(5, 6, 43), std::string(32, static_cast<char>(kBlock)) + "  100%");
        EXPECT_EQ(windowRow, 4);
    }
}

// A run stops at the step that ends the table, and passes over no change
// that another write made to the meter's cells.
TEST(ProgressUpdate, ARunStopsAtTheEndAndRedrawsWhatOtherWritesChanged)
{
    Open(25, 80);
    int32_t done = 0;
    // The run asks for step 50 of 10 but ends at step 10, reports completion and moves to the next
    // line, so the meters below are on row 1.
    EXPECT_FALSE(ProgressUpdateThrough(done, 50, 10));
    EXPECT_EQ(done, 10);
    EXPECT_EQ(windowRow, 1);
    done = 0;
    ASSERT_TRUE(ProgressUpdateThrough(done, 500, 1000));
    ScreenPutText(1, 3, "over", 0x07);
    // 501 of 1000 still gives 16 cells and 50%, so the step alone changes nothing. The overwritten
    // cells have to be noticed for the bar to come back whole.
    ASSERT_TRUE(ProgressUpdateThrough(done, 501, 1000));
    EXPECT_EQ(Chars(1, 0, 37), std::string(16, static_cast<char>(kBlock)) + std::string(16, static_cast<char>(kShade)) +
                                   "   50%");
}

TEST(ProgressUpdate, RedrawsInPlaceAndFinishesOnTheNextLine)
{
    Open(25, 80);
    WindowPrint("Building translucency table");
    int32_t done = 0;
    int calls = 0;
    // Counts 0 to 255 return true, which makes 256 passes, and the call with 256 draws the full
    // bar and ends the loop.
    while (ProgressUpdate(done, 256)) {
        ++done;
        ++calls;
    }
    EXPECT_EQ(calls, 256);
    EXPECT_EQ(Chars(1, 0, 37), std::string(32, static_cast<char>(kBlock)) + "  100%");
    EXPECT_EQ(Chars(2, 0, 79), std::string(80, ' '));
    EXPECT_EQ(windowRow, 2);
    // This meter begins on row 2, below the finished one, and drawing the same count twice must
    // leave the same picture.
    ProgressUpdate(5, 10);
    const auto first = Snapshot();
    ProgressUpdate(5, 10);
    EXPECT_TRUE(Same(first, Snapshot()));
}

// The meter skips cells that already show it, but never cells that other
// writes changed since, nor a meter moved (along its row too) or
// recoloured, nor the same count of another total, nor a count gone back.
TEST(ProgressUpdate, RedrawsWhatOtherWritesChanged)
{
    Open(25, 80);
    const std::string half = std::string(16, static_cast<char>(kBlock)) + std::string(16, static_cast<char>(kShade)) +
                             "   50%";
    ProgressUpdate(5, 10);
    // ScreenPutText writes straight to the cells, past the meter, so the meter cannot rely on its
    // memory of what it last drew.
    ScreenPutText(0, 3, "over", 0x07);
    ProgressUpdate(5, 10);
    EXPECT_EQ(Chars(0, 0, 37), half);
    ScreenFill(0, 0, 0, 79, 'x', 0x07);
    ProgressUpdate(5, 10);
    EXPECT_EQ(Chars(0, 0, 37), half);
    // The characters are already right here, so a check of characters alone would leave the old
    // colour.
    WindowSetAttribute(0x1E);
    ProgressUpdate(5, 10);
    EXPECT_EQ(VideoReadCell(0, 20).attribute, 0x1E);
    WindowSetCursor(3, 10);
    ProgressUpdate(5, 10);
    EXPECT_EQ(Chars(3, 10, 47), half);
    // The count is still 5, but of 20 it gives 8 cells and 25%, so the total has to be part of
    // what is compared.
    ProgressUpdate(5, 20);
    const std::string quarter =
        std::string(8, static_cast<char>(kBlock)) + std::string(24, static_cast<char>(kShade)) + "   25%";
    EXPECT_EQ(Chars(3, 10, 47), quarter);
    // A move of two columns overlaps the old meter, and many of those cells already look right.
    WindowSetCursor(3, 12);
    ProgressUpdate(5, 20);
    EXPECT_EQ(Chars(3, 12, 49), quarter);
    // Going back shortens the bar: 4 * 32 / 20 is 6 cells, so two filled cells must turn to shade
    // again.
    ProgressUpdate(4, 20);
    EXPECT_EQ(Chars(3, 12, 49),
              std::string(6, static_cast<char>(kBlock)) + std::string(26, static_cast<char>(kShade)) + "   20%");
}

TEST(ProgressUpdate, FinishingOnTheWindowsLastLineScrollsTheMeterUp)
{
    // The window has three lines: "a", "b" and then the meter on the last. Finishing scrolls them
    // up by one, so the full bar stays readable on row 2 above a blank line.
    Open(25, 80);
    WindowSetRegion(1, 0, 3, 79);
    WindowPrint("a");
    WindowPrint("b");
    EXPECT_FALSE(ProgressUpdate(4, 4));
    EXPECT_EQ(Chars(1, 0, 0), "b");
    EXPECT_EQ(Chars(2, 32, 37), "  100%");
    EXPECT_EQ(Chars(3, 0, 79), std::string(80, ' '));
    EXPECT_EQ(windowRow, 2);
}

TEST(ProgressUpdate, CountsOutsideTheTotalAreTamed)
{
    Open(25, 80);
    // No total: already complete, so a caller's loop ends at once.
    EXPECT_FALSE(ProgressUpdate(0, 0));
    EXPECT_EQ(Chars(0, 32, 37), "  100%");
    // A negative total counts as complete, just like zero.
    EXPECT_FALSE(ProgressUpdate(-3, -7));
    EXPECT_EQ(Chars(1, 32, 37), "  100%");
    // A count below zero is drawn as 0 and the meter stays in progress, so the next call draws on
    // the same row 2.
    EXPECT_TRUE(ProgressUpdate(-5, 10));
    EXPECT_EQ(Chars(2, 0, 37), std::string(32, static_cast<char>(kShade)) + "    0%");
    // A count past the total is held to it: the bar shows 100% and not more, and the line ends.
    EXPECT_FALSE(ProgressUpdate(INT32_MAX, 10));
    EXPECT_EQ(Chars(2, 0, 37), std::string(32, static_cast<char>(kBlock)) + "  100%");
    EXPECT_EQ(windowRow, 3);
}

TEST(Transcript, HoldsBannersMessagesAndEachFinishedMeterOnce)
{
    // Set up without Open, so nothing is taken from the transcript before the comparison at the
    // end.
    VideoTestUseBuffer(25, 80);
    ScreenOpen();
    ScreenBanner(0, 0, 79, kTitle, 0x3F);
    ScreenBanner(24, 0, 79, "Notice", 0x3F);
    WindowSetRegion(1, 0, 23, 79);
    WindowPrint("nPalLookups = %i, nTranslucency = %i", 64, 96);
    WindowPrint("%s", "");
    // In the transcript the line feed cell appears as its glyph U+25D9, not as a line break, and
    // the two blanks at the end are dropped. Blanks at the start, as in the banners, are kept.
    WindowPrint("line\nfeed  ");
    // 65 calls draw the meter, but the transcript gets one line, from the call that completes it.
    for (int32_t done = 0; ProgressUpdate(done, 64); ++done) {
    }
    WindowPrint("after");
    ScreenClose();
    // Four groups of eight make the 32 filled cells, as the Unicode full block that stands for
    // 0xDB.
    const std::string bar = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                            "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
    EXPECT_EQ(VideoTestTakeTranscript(), std::string(26, ' ') + kTitle + "\n" +
                                             std::string(37, ' ') + "Notice\n" +
                                             "nPalLookups = 64, nTranslucency = 96\n"
                                             "\n"
                                             "line\u25D9feed\n" +
                                             bar + "  100%\n"
                                                   "after\n");
}

TEST(Limits, NothingLandsOutsideTheScreen)
{
    Open(25, 80);
    const auto blank = Snapshot();
    // One step outside on each of the four sides.
    ScreenPutCell(-1, 0, 'x', 0x1F);
    ScreenPutCell(25, 0, 'x', 0x1F);
    ScreenPutCell(0, 80, 'x', 0x1F);
    ScreenPutCell(0, -1, 'x', 0x1F);
    // A text whose start is off the screen is dropped whole. The one at (-1, 79) may not run on
    // into row 0, nor the one at column 90 into row 4.
    ScreenPutText(25, 0, "xyz", 0x1F);
    ScreenPutText(-1, 79, "xyz", 0x1F);
    ScreenPutText(3, 90, "xyz", 0x1F);
    ScreenBanner(-1, 0, 79, kTitle, 0x3F);
    ScreenBanner(30, 0, 79, kTitle, 0x3F);
    // The right edge lies before the left, so the band is empty.
    ScreenBanner(2, 50, 40, kTitle, 0x3F);
    EXPECT_TRUE(Same(blank, Snapshot()));

    ScreenPutText(24, 78, "xyz", 0x1F);
    // The text starts two cells before the end of the screen, and the third letter has no cell to
    // run on to.
    EXPECT_EQ(Chars(24, 78, 79), "xy");

    // A band wider than the row: centred as asked, shown where it is on the row.
    ScreenBanner(5, -100, 400, kTitle, 0x3F);
    // The band is 501 cells wide, so the title starts at -100 + (501 - 28) / 2 = 136, beyond the
    // row. What is seen is blank but has the band's colour.
    EXPECT_EQ(Chars(5, 0, 79), std::string(80, ' '));
    EXPECT_EQ(Chars(5, 0, 0), " ");
    EXPECT_EQ(VideoReadCell(5, 0).attribute, 0x3F);
    // The width, 2^32, does not fit in 32 bits, so the centring needs wider arithmetic. The start
    // works out at column -13, which leaves the last 13 letters visible from column 0.
    ScreenBanner(6, INT32_MIN, INT32_MAX, Letters(26), 0x3F);
    EXPECT_EQ(Chars(6, 0, 13), Letters(26).substr(13) + " ");
    ScreenBanner(7, 60, 119, kTitle, 0x2F);  // band 60..119: text from column 76
    EXPECT_EQ(Chars(7, 76, 79), "Pale");

    // A window off the screen writes nothing there and keeps the cursor on it.
    WindowSetRegion(30, 90, 40, 120);
    // The window lies wholly off the screen, so neither the message nor the clearing may touch a
    // cell.
    WindowPrint("far away");
    WindowClear();
    // The result depends on the counts alone, so a caller's loop still works when nothing can be
    // drawn.
    EXPECT_TRUE(ProgressUpdate(1, 2));
    // The hardware cursor is held to the last row and column.
    EXPECT_EQ(VideoCursorRow(), 24);
    EXPECT_EQ(VideoCursorColumn(), 79);
    WindowSetRegion(0, 0, 24, 79);
    // The largest values test the additions made to find the cell: cursor plus window origin, and
    // the steps past it.
    WindowSetCursor(INT32_MAX, INT32_MAX);
    WindowPrint("x");
    EXPECT_FALSE(ProgressUpdate(2, 2));
    WindowSetRegion(10, 10, 5, 5);  // upside down
    WindowPrint("y");
    WindowClear();
    // The message still lands at the window's top left cell, and clearing an upside-down window
    // blanks nothing, so 'y' remains.
    EXPECT_EQ(VideoReadCell(10, 10).character, 'y');
}

}  // namespace

// The meter rewrites its cells only about a hundred times a bar; the
// terminal must still follow it a few dozen times a second, not once in
// many of those rewrites.
TEST(ProgressUpdate, OnATerminalTheMeterIsShownSteadily)
{
    // Some systems cannot provide a pseudo-terminal, and there the test is skipped instead of
    // failing.
    if (!VideoTestAttachPseudoTerminal(25, 80))
        GTEST_SKIP() << "no pseudo-terminal";
    ScreenOpen();
    WindowPrint("Building");
    // Forces out what is pending and then takes it away, so that the bytes collected later come
    // from the meter.
    VideoPresentNow();
    VideoTestTakeTerminalOutput();
    constexpr int32_t kSteps = 1000;  // one step a millisecond: a one-second bar
    const auto start = std::chrono::steady_clock::now();
    // The count follows the clock and not the number of calls, so a slow machine skips counts but
    // the bar still takes a second. The total itself is never drawn.
    for (int32_t done = 0; done < kSteps;) {
        ProgressUpdate(done, kSteps);
        done = static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    const std::string bytes = VideoTestTakeTerminalOutput();
    size_t paints = 0;
    // Each paint is recognised by the terminal's attribute reset sequence. The search goes on one
    // character after the last match.
    for (size_t at = bytes.find("\x1b[0m"); at != std::string::npos; at = bytes.find("\x1b[0m", at + 1))
        ++paints;
    // Too few paints would mean a meter that jumps, and too many that its rewrites are sent out
    // almost one by one.
    EXPECT_GE(paints, 12u);
    EXPECT_LE(paints, 60u);
    ScreenClose();
    // The screen is shared by the whole test program, so the cell buffer is put back for tests
    // that run later.
    VideoTestUseBuffer(25, 80);
}
