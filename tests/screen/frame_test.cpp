// Rectangle fills and frames on the cell buffer.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/video.h"
#include "support/video_test.h"
#include "screen/frame.h"
#include "screen/screen.h"

namespace {

// Starts each test from a patterned 25 by 80 screen and a window with unusual settings, then
// compares cells with a snapshot. The drawing calls take screen coordinates, so the window must
// neither shift them nor be changed by them.
class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The buffer has to be in place before ScreenOpen, which takes its size from it.
        VideoTestUseBuffer(25, 80);
        ScreenOpen();
        // A pattern of characters and attributes, different in every cell nearby.
        for (int32_t row = 0; row < 25; ++row)
            for (int32_t column = 0; column < 80; ++column)
                ScreenPutCell(row, column, static_cast<uint8_t>('a' + (row + column) % 26),
                              static_cast<uint8_t>(0x10 + (row * 3 + column) % 7));
        // Values that differ from those ScreenOpen sets, so that a call which resets the window
        // shows up. The hardware cursor lands on row 2 + 1 = 3, column 3 + 2 = 5.
        WindowSetRegion(2, 3, 20, 60);
        WindowSetCursor(1, 2);
        WindowSetAttribute(0x1E);
        // Taken last, so that it holds the finished pattern.
        before_ = Cells();
    }

    // Cells are stored row by row, 80 to a row, so cell (row, column) is at row * 80 + column.
    // Before and Changed depend on this order.
    static std::vector<VideoCell> Cells()
    {
        std::vector<VideoCell> cells;
        for (int32_t row = 0; row < 25; ++row)
            for (int32_t column = 0; column < 80; ++column)
                cells.push_back(VideoReadCell(row, column));
        return cells;
    }

    const VideoCell& Before(int32_t row, int32_t column) const
    {
        return before_[static_cast<size_t>(row * 80 + column)];
    }

    // Cells that differ from the pattern, as (row, column) pairs.
    std::vector<std::pair<int32_t, int32_t>> Changed() const
    {
        // A cell rewritten with its old value does not count as changed. The pattern holds 'a' to
        // 'z' with attributes 0x10 to 0x16, so the characters and colours the tests draw with
        // stand out.
        std::vector<std::pair<int32_t, int32_t>> changed;
        const auto now = Cells();
        for (int32_t i = 0; i < 25 * 80; ++i)
            if (now[i].character != before_[i].character || now[i].attribute != before_[i].attribute)
                changed.emplace_back(i / 80, i % 80);
        return changed;
    }

    void ExpectWindowUntouched() const
    {
        EXPECT_EQ(windowTop, 2);
        EXPECT_EQ(windowLeft, 3);
        EXPECT_EQ(windowRow, 1);
        EXPECT_EQ(windowCol, 2);
        EXPECT_EQ(textAttribute, 0x1E);
        EXPECT_EQ(VideoCursorRow(), 3);
        EXPECT_EQ(VideoCursorColumn(), 5);
    }

    std::vector<VideoCell> before_;
};

TEST_F(Frames, FillWritesEveryCellOfTheRectangleOnly)
{
    ScreenFill(3, 4, 6, 9, '*', 0x2F);
    const auto changed = Changed();
    // Both corners belong to the rectangle: rows 3 to 6 are 4 and columns 4 to 9 are 6.
    EXPECT_EQ(changed.size(), 4u * 6u);
    for (const auto& [row, column] : changed) {
        EXPECT_TRUE(row >= 3 && row <= 6 && column >= 4 && column <= 9);
        EXPECT_EQ(VideoReadCell(row, column).character, '*');
        EXPECT_EQ(VideoReadCell(row, column).attribute, 0x2F);
    }
    ExpectWindowUntouched();
}

TEST_F(Frames, EmptyAndSingleCellFills)
{
    // A bottom above the top, or a right edge before the left, is an empty rectangle and writes
    // nothing.
    ScreenFill(6, 4, 5, 9, '*', 0x2F);
    ScreenFill(3, 9, 6, 8, '*', 0x2F);
    ScreenFillChar(6, 4, 5, 9, '*');
    ScreenFillAttribute(3, 9, 6, 8, 0x2F);
    EXPECT_TRUE(Changed().empty());
    ScreenFill(7, 7, 7, 7, '*', 0x2F);
    ASSERT_EQ(Changed().size(), 1u);
    EXPECT_EQ(Changed()[0], std::make_pair(7, 7));
}

TEST_F(Frames, FillCharKeepsAttributesAndFillAttributeKeepsCharacters)
{
    // The two rectangles do not overlap, so the changed cells add up to 96 + 55.
    ScreenFillChar(1, 1, 8, 12, '+');
    for (int32_t row = 1; row <= 8; ++row)
        for (int32_t column = 1; column <= 12; ++column) {
            EXPECT_EQ(VideoReadCell(row, column).character, '+');
            EXPECT_EQ(VideoReadCell(row, column).attribute, Before(row, column).attribute);
        }
    ScreenFillAttribute(10, 20, 14, 30, 0x5A);
    for (int32_t row = 10; row <= 14; ++row)
        for (int32_t column = 20; column <= 30; ++column) {
            EXPECT_EQ(VideoReadCell(row, column).character, Before(row, column).character);
            EXPECT_EQ(VideoReadCell(row, column).attribute, 0x5A);
        }
    EXPECT_EQ(Changed().size(), 8u * 12u + 5u * 11u);
    ExpectWindowUntouched();
}

TEST_F(Frames, FramesSetsHoldTheBoxCharacters)
{
    // Nine characters read row by row: top corners with the edge between them, the two sides
    // around a blank, then the bottom row. Reading them through data() as a string relies on a
    // closing zero.
    EXPECT_EQ(std::string(FrameSets[0].data()), "\xDA\xC4\xBF\xB3 \xB3\xC0\xC4\xD9");
    EXPECT_EQ(std::string(FrameSets[1].data()), "\xC9\xCD\xBB\xBA \xBA\xC8\xCD\xBC");
    EXPECT_EQ(std::string(FrameSets[2].data()), "\xDB\xDF\xDB\xDB \xDB\xDB\xDC\xDB");
}

TEST_F(Frames, ThreeByThreeSingleFrameLeavesTheCentre)
{
    ScreenFrame(4, 10, 6, 12, 0, 0x1F);
    // The 0 in the middle is a filler that is not compared, since the centre must keep its
    // pattern.
    const std::vector<std::vector<uint8_t>> expected = {
        {0xDA, 0xC4, 0xBF}, {0xB3, 0, 0xB3}, {0xC0, 0xC4, 0xD9}};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            const VideoCell cell = VideoReadCell(4 + r, 10 + c);
            if (r == 1 && c == 1) {
                EXPECT_EQ(cell.character, Before(5, 11).character);
                EXPECT_EQ(cell.attribute, Before(5, 11).attribute);
            } else {
                EXPECT_EQ(cell.character, expected[r][c]) << r << "," << c;
                EXPECT_EQ(cell.attribute, 0x1F);
            }
        }
    EXPECT_EQ(Changed().size(), 8u);
    ExpectWindowUntouched();
}

TEST_F(Frames, TenByFiveDoubleFrameDrawsItsOutlineOnly)
{
    ScreenFrame(2, 30, 6, 39, 1, 0x4F);
    const auto changed = Changed();
    // Two rows of 10 plus two sides of 3 give 26, with the corners counted once.
    EXPECT_EQ(changed.size(), 26u);
    for (const auto& [row, column] : changed) {
        const bool top = row == 2, bottom = row == 6, left = column == 30, right = column == 39;
        uint8_t want = 0;
        if (top)
            want = left ? 0xC9 : right ? 0xBB : 0xCD;
        else if (bottom)
            want = left ? 0xC8 : right ? 0xBC : 0xCD;
        else
            want = 0xBA;
        EXPECT_TRUE(top || bottom || left || right) << row << "," << column;
        EXPECT_EQ(VideoReadCell(row, column).character, want) << row << "," << column;
        EXPECT_EQ(VideoReadCell(row, column).attribute, 0x4F);
    }
}

TEST_F(Frames, SolidAndTwoByTwoFrames)
{
    ScreenFrame(10, 10, 13, 14, 2, 0x0E);
    // In this style the top edge 0xDF and the bottom edge 0xDC differ, so swapped edges would be
    // noticed.
    EXPECT_EQ(VideoReadCell(10, 10).character, 0xDB);
    EXPECT_EQ(VideoReadCell(10, 12).character, 0xDF);
    EXPECT_EQ(VideoReadCell(13, 12).character, 0xDC);
    EXPECT_EQ(VideoReadCell(11, 14).character, 0xDB);
    ScreenFrame(20, 20, 21, 21, 0, 0x0E);
    EXPECT_EQ(VideoReadCell(20, 20).character, 0xDA);
    EXPECT_EQ(VideoReadCell(20, 21).character, 0xBF);
    EXPECT_EQ(VideoReadCell(21, 20).character, 0xC0);
    EXPECT_EQ(VideoReadCell(21, 21).character, 0xD9);
    // The first frame is 5 wide and 4 high, 2 * 5 + 2 * 2 = 14 cells. The second has nothing but
    // its 4 corners.
    EXPECT_EQ(Changed().size(), 14u + 4u);
}

TEST_F(Frames, OutOfBoundsIsClippedOrIgnored)
{
    // Too small or an unknown style: nothing.
    ScreenFrame(5, 5, 5, 9, 0, 0x1F);
    // A frame needs at least two rows and two columns, and the style must be an index into
    // FrameSets, 0 to 2.
    ScreenFrame(5, 5, 9, 5, 0, 0x1F);
    ScreenFrame(5, 5, 9, 9, 3, 0x1F);
    ScreenFrame(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0x1F);
    EXPECT_TRUE(Changed().empty());

    // A frame hanging over the bottom-right corner shows its visible part.
    ScreenFrame(22, 75, 30, 90, 1, 0x1F);
    EXPECT_EQ(VideoReadCell(22, 75).character, 0xC9);
    // Clipping hides cells without reshaping the frame: column 79 shows the plain top edge,
    // because the real corner is at column 90.
    EXPECT_EQ(VideoReadCell(22, 79).character, 0xCD);
    EXPECT_EQ(VideoReadCell(24, 75).character, 0xBA);
    // Five cells of the top edge, columns 75 to 79, and two of the left side, rows 23 and 24.
    EXPECT_EQ(Changed().size(), 5u + 2u);

    // Bounds this extreme must be cut to the screen before they are walked or measured, or the
    // arithmetic could overflow.
    ScreenFill(-10, -10, INT32_MAX, INT32_MAX, ' ', 0x07);
    EXPECT_EQ(Changed().size(), 25u * 80u);
    // This rectangle ends just before cell (0, 0) and the next begins just past the last row and
    // column, so neither may touch the blanks.
    ScreenFillChar(INT32_MIN, INT32_MIN, -1, -1, 'x');
    ScreenFillAttribute(25, 80, INT32_MAX, INT32_MAX, 0x70);
    for (const VideoCell& cell : Cells()) {
        ASSERT_EQ(cell.character, ' ');
        ASSERT_EQ(cell.attribute, 0x07);
    }
    ExpectWindowUntouched();
}

}  // namespace
