/*
 * Prints through the debug channel and reads the result back from the monochrome cells and the
 * channel's cursor. The fixture puts the shared debugChannel into a known state before each of its
 * tests; the last two tests assign it themselves, to cover a channel that is off and one not yet
 * set up. Each test leaves the channel set up but off for whatever runs next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diag/debug.h"
#include "platform/mono.h"

namespace {

constexpr uint16_t kStale = 0x0E58;  // an 'X' left over from before

// The channel as if its set-up had chosen the monochrome screen, without
// reading DEBUG or arranging the exit dump of this test process.
class MonochromeChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stale fill comes before the clear, so a cell the clear misses keeps attribute 0x0E
        // and shows up in the checks.
        std::fill_n(MonoCells(), kMonoCellCount, kStale);
        debugChannel = {MonoCells(), 0, 0, kDebugMonochrome};
        DebugClearScreen();
    }
    // Set up but off, so no later call can read this process's DEBUG.
    void TearDown() override { debugChannel = {MonoCells(), 0, 0, kDebugOff}; }

    // The low byte of a cell is the character and the high byte its attribute: 0x0761 is 'a' in
    // 0x07.
    static uint16_t Cell(int32_t row, int32_t column) { return MonoCells()[row * kMonoColumns + column]; }
    // The characters of a row, trailing blanks removed.
    static std::string RowText(int32_t row)
    {
        std::string text;
        for (int32_t column = 0; column < kMonoColumns; ++column)
            text += static_cast<char>(Cell(row, column) & 0xFF);
        // On an all-blank row the search returns npos, and npos + 1 wraps to 0, so the whole text
        // is erased and the result is empty.
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    // Takes the column first, the reverse of Cell.
    static void ExpectCursor(int32_t column, int32_t row)
    {
        EXPECT_EQ(debugChannel.column, column);
        EXPECT_EQ(debugChannel.row, row);
    }
    static void ExpectAllCellsNormal()
    {
        // ASSERT stops at the first wrong cell, where EXPECT would report each one.
        for (int32_t i = 0; i < kMonoCellCount; ++i)
            ASSERT_EQ(MonoCells()[i] & 0xFF00, 0x0700) << "cell " << i;
    }
};

TEST_F(MonochromeChannel, ClearScreenBlanksEveryCellAndHomesTheCursor)
{
    // Moved off the origin first, since the fixture's own clear has already homed the cursor.
    debugChannel.column = 33;
    debugChannel.row = 17;
    DebugClearScreen();
    EXPECT_TRUE(std::all_of(MonoCells(), MonoCells() + kMonoCellCount, [](uint16_t c) { return c == 0x0720; }));
    ExpectCursor(0, 0);
}

TEST_F(MonochromeChannel, ControlBytesAreDroppedAndNewlineMovesDown)
{
    // The tab takes no cell, so 'b' lands right beside 'a', yet it still counts toward the result
    // of 4.
    EXPECT_EQ(DebugPrint("a\tb\n"), 4);
    EXPECT_EQ(Cell(0, 0), 0x0761);
    EXPECT_EQ(Cell(0, 1), 0x0762);
    EXPECT_EQ(Cell(0, 2), 0x0720);
    ExpectCursor(0, 1);

    // Of these four bytes only 0x7F is stored, which is why the cursor advances by one column.
    EXPECT_EQ(DebugPrint("\x01\r\x1B\x7F"), 4) << "the result counts the dropped bytes";
    EXPECT_EQ(Cell(1, 0), 0x077F);
    EXPECT_EQ(Cell(1, 1), 0x0720);
    ExpectCursor(1, 1);
}

TEST_F(MonochromeChannel, HighCodesAreStoredAsTheyAre)
{
    // Codes from 0x80 up are negative where char is signed. Widened without a mask, they would
    // spill into the attribute byte.
    EXPECT_EQ(DebugPrint("\x80\xB0\xFF"), 3);
    EXPECT_EQ(Cell(0, 0), 0x0780);
    EXPECT_EQ(Cell(0, 1), 0x07B0);
    EXPECT_EQ(Cell(0, 2), 0x07FF);
    ExpectAllCellsNormal();
}

TEST_F(MonochromeChannel, FullRowWrapsOnlyWhenTheNextByteArrives)
{
    const std::string row(80, 'r');
    EXPECT_EQ(DebugPrint("%s", row.c_str()), 80);
    EXPECT_EQ(RowText(0), row);
    // Column 80 is a valid resting place: the row is full and the wrap is still pending. The
    // newline below first makes that wrap to row 1, then moves down to row 2.
    ExpectCursor(80, 0);

    DebugPrint("\n");
    EXPECT_EQ(RowText(1), "") << "a newline after a full row leaves an empty row";
    ExpectCursor(0, 2);
}

TEST_F(MonochromeChannel, EightyFirstCharacterStartsTheNextRow)
{
    EXPECT_EQ(DebugPrint("%s", (std::string(80, 'r') + "s").c_str()), 81);
    EXPECT_EQ(RowText(0), std::string(80, 'r'));
    EXPECT_EQ(RowText(1), "s");
    ExpectCursor(1, 1);
}

TEST_F(MonochromeChannel, TwentyFiveLinesScrollByOneRow)
{
    for (int line = 1; line <= 25; ++line)
        DebugPrint("line %d\n", line);
    EXPECT_EQ(RowText(0), "line 2");
    EXPECT_EQ(RowText(12), "line 14");
    EXPECT_EQ(RowText(23), "line 25");
    EXPECT_EQ(RowText(24), "");
    ExpectCursor(0, 24);
    ExpectAllCellsNormal();

    // A full bottom row wraps by scrolling once more.
    DebugPrint("%s", (std::string(80, 'w') + "z").c_str());
    EXPECT_EQ(RowText(22), "line 25");
    EXPECT_EQ(RowText(23), std::string(80, 'w'));
    EXPECT_EQ(RowText(24), "z");
    ExpectCursor(1, 24);
}

TEST_F(MonochromeChannel, TextsUpTo255CharactersAreOutput)
{
    // 255 characters are three full rows and 15 more, which end on row 3.
    const std::string longest(255, 'q');
    EXPECT_EQ(DebugPrint("%s", longest.c_str()), 255);
    EXPECT_EQ(RowText(2), std::string(80, 'q'));
    EXPECT_EQ(RowText(3), std::string(15, 'q'));
    ExpectCursor(15, 3);
}

TEST_F(MonochromeChannel, TextsOf256CharactersOrMoreOutputNothing)
{
    DebugPrint("keep");
    // One character past the longest accepted text. It is refused whole, not cut, so "keep" and
    // the cursor behind it stay as they were.
    const std::string tooLong(256, 'q');
    EXPECT_EQ(DebugPrint("%s", tooLong.c_str()), kDebugTextTooLong);
    EXPECT_EQ(kDebugTextTooLong, static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(DebugPrint("%s%s", tooLong.c_str(), tooLong.c_str()), kDebugTextTooLong);
    // A refused text does not move the cursor to the requested position either: it is still at
    // column 4 of row 0 at the end.
    EXPECT_EQ(DebugPrintAt(40, 20, "%s", tooLong.c_str()), kDebugTextTooLong);
    EXPECT_EQ(RowText(0), "keep");
    EXPECT_EQ(RowText(20), "");
    ExpectCursor(4, 0);
}

TEST_F(MonochromeChannel, FailedFormattingOutputsNothingAndReturnsItsResult)
{
    DebugPrint("keep");
    // No multibyte form for this character in the C locale.
    EXPECT_LT(DebugPrint("%ls", L"\u00E9"), 0);
    // As with a text that is too long, the position given is not taken over when formatting fails.
    EXPECT_LT(DebugPrintAt(40, 20, "%ls", L"\u00E9"), 0);
    EXPECT_EQ(RowText(0), "keep");
    ExpectCursor(4, 0);
}

TEST_F(MonochromeChannel, PrintAtWritesFromTheGivenPosition)
{
    DebugPrint("first\n");
    EXPECT_EQ(DebugPrintAt(10, 5, "x"), 1);
    EXPECT_EQ(Cell(5, 10), 0x0778);
    EXPECT_EQ(RowText(5), std::string(10, ' ') + "x");
    ExpectCursor(11, 5);
    // A plain print carries on from where the positioned one stopped.
    DebugPrint("y");
    EXPECT_EQ(Cell(5, 11), 0x0779);
}

TEST_F(MonochromeChannel, PrintAtClampsPositionsOutsideTheScreen)
{
    // Columns are limited to 0 .. 80 and rows to 0 .. 24. Column 80 means a pending wrap, so
    // column 500 on row 7 puts the 'q' at column 0 of row 8, while column 79 on row 99 puts it in
    // the last cell of row 24.
    struct Case {
        int32_t column, row;
        int32_t expectedRow, expectedColumn;  // where "q" lands
    };
    for (Case c : {Case{-5, -3, 0, 0}, Case{80, 3, 4, 0}, Case{500, 7, 8, 0}, Case{79, 99, 24, 79},
                   Case{INT32_MIN, INT32_MAX, 24, 0}, Case{INT32_MAX, INT32_MIN, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << ", row " << c.row);
        DebugClearScreen();
        EXPECT_EQ(DebugPrintAt(c.column, c.row, "q"), 1);
        EXPECT_EQ(Cell(c.expectedRow, c.expectedColumn), 0x0771);
        ExpectCursor(c.expectedColumn + 1, c.expectedRow);
    }

    // Past the bottom right corner: the next character scrolls the screen.
    DebugClearScreen();
    DebugPrintAt(0, 24, "bottom");
    // The position becomes column 80 of row 24, so the 'q' has to wrap below the last row and
    // "bottom" scrolls up to row 23.
    EXPECT_EQ(DebugPrintAt(81, 25, "q"), 1);
    EXPECT_EQ(RowText(23), "bottom");
    EXPECT_EQ(RowText(24), "q");
    ExpectCursor(1, 24);
}

TEST(DebugChannelOff, ResultCountsTheTextAndNothingIsWritten)
{
    // Stale cells rather than blanks, so that even a clear of the screen would be noticed.
    std::fill_n(MonoCells(), kMonoCellCount, kStale);
    debugChannel = {MonoCells(), 0, 0, kDebugOff};
    EXPECT_EQ(DebugPrint("abc"), 3);
    EXPECT_EQ(DebugPrintAt(10, 5, "%s\n", "abc"), 4);
    EXPECT_TRUE(std::all_of(MonoCells(), MonoCells() + kMonoCellCount, [](uint16_t c) { return c == kStale; }));
    // The column stays at 10 although four characters were counted: with the channel off, output
    // does not advance the position.
    EXPECT_EQ(debugChannel.column, 10) << "the position is stored without effect";
    EXPECT_EQ(debugChannel.row, 5);
    EXPECT_EQ(debugChannel.mode, kDebugOff);
}

TEST(DebugChannelSetUp, TooLongOrFailedTextsLeaveTheChannelUnset)
{
    // The null screen stands for a channel not set up yet; 7 and 9 are arbitrary values that would
    // reveal a reset. Texts that are too long or fail to format must return before the set-up
    // happens.
    debugChannel = {nullptr, 7, 9, kDebugOff};
    EXPECT_EQ(DebugPrint("%s", std::string(300, 'q').c_str()), kDebugTextTooLong);
    EXPECT_EQ(DebugPrintAt(1, 2, "%s", std::string(256, 'q').c_str()), kDebugTextTooLong);
    EXPECT_LT(DebugPrint("%ls", L"\u00E9"), 0);
    EXPECT_EQ(debugChannel.screen, nullptr);
    EXPECT_EQ(debugChannel.column, 7);
    EXPECT_EQ(debugChannel.row, 9);
    EXPECT_EQ(debugChannel.mode, kDebugOff);
    // Undoes the null screen, so that a later print in this process does not start the set-up.
    debugChannel = {MonoCells(), 0, 0, kDebugOff};
}

}  // namespace
