/*
 * Checks how screen cells become text, how blocks of cells move, and which bytes reach a process's
 * standard output and standard error. The text tests fill local cell arrays, while the move tests
 * work on the one array behind MonoCells() and so refill it before use. The console and exit tests
 * run the probe as a child, because output left at exit can be read only once that process has
 * ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/mono.h"
#include "support/child.h"

namespace {

using Cells = std::array<uint16_t, kMonoCellCount>;

Cells BlankCells()
{
    Cells cells;
    cells.fill(0x0720);
    return cells;
}

// The cast to uint8_t keeps codes from 0x80 up out of the attribute: where char is signed, '\xC9'
// would otherwise extend to 0xFFC9 and overwrite the high byte.
void Put(Cells& cells, int32_t row, int32_t column, std::string_view text, uint16_t attribute = 0x0700)
{
    for (char c : text)
        cells[row * kMonoColumns + column++] = static_cast<uint16_t>(attribute | static_cast<uint8_t>(c));
}

TEST(MonoScreenText, BlankRowsAndTrailingBlanksAreLeftOut)
{
    EXPECT_EQ(MonoScreenText(BlankCells()), "");
    Cells zeros{};
    EXPECT_EQ(MonoScreenText(zeros), "") << "code 0x00 shows as a blank too";

    Cells cells = BlankCells();
    Put(cells, 0, 0, "a  b   ");
    Put(cells, 3, 2, "x");
    EXPECT_EQ(MonoScreenText(cells), "a  b\n\n\n  x\n");
}

TEST(MonoScreenText, FullRowsAndLastRowAreKept)
{
    Cells cells = BlankCells();
    std::string full(80, '#');
    Put(cells, 0, 0, full);
    Put(cells, 24, 79, "z");
    // Rows 1 to 23 are blank but lie above a used row, so each still gives its newline; the 79
    // spaces lead to the last column.
    std::string expected = full + "\n" + std::string(23, '\n') + std::string(79, ' ') + "z\n";
    EXPECT_EQ(MonoScreenText(cells), expected);
}

TEST(MonoScreenText, CodesBecomeCodePage437GlyphsWhateverTheAttribute)
{
    Cells cells = BlankCells();
    Put(cells, 0, 0, "\xC9\xCD\xBB", 0x7000);
    Put(cells, 1, 0, "\x01\x7F\xE1", 0x0F00);
    EXPECT_EQ(MonoScreenText(cells), "\u2554\u2550\u2557\n\u263A\u2302\u00DF\n");
}

class MonoMove : public ::testing::Test {
protected:
    // Each cell starts out holding its own index, so a value found after a move tells which cell
    // it came from.
    void SetUp() override { std::iota(MonoCells(), MonoCells() + kMonoCellCount, uint16_t{0}); }
    static uint16_t At(int32_t index) { return MonoCells()[index]; }
};

TEST_F(MonoMove, OverlappingBlocksMoveLikeTheScroll)
{
    ASSERT_TRUE(MonoMoveCells(0, 80, 1920));
    EXPECT_EQ(At(0), 80);
    EXPECT_EQ(At(1919), 1999);
    EXPECT_EQ(At(1920), 1920) << "cells after the block stay";

    std::iota(MonoCells(), MonoCells() + kMonoCellCount, uint16_t{0});
    // The destination lies above the source here, so a plain ascending copy would reread cells it
    // had already overwritten: cell 1999 would end as 1999 % 80 = 79 instead of 1919.
    ASSERT_TRUE(MonoMoveCells(80, 0, 1920));
    EXPECT_EQ(At(79), 79);
    EXPECT_EQ(At(80), 0);
    EXPECT_EQ(At(1999), 1919);
}

TEST_F(MonoMove, BlocksReachingOutsideTheScreenMoveNothing)
{
    struct Case { int32_t destination, source, count; };
    // Several cases miss by a single cell, such as 80 + 1921 = 2001 against 2000 cells. With
    // INT32_MAX, source + count does not fit in 32 bits, so a bounds check must not rely on that
    // sum.
    for (Case c : {Case{0, 80, 1921}, Case{1, 0, 2000}, Case{-1, 0, 10}, Case{0, -1, 10},
                   Case{0, 0, -1}, Case{1990, 0, 11}, Case{0, INT32_MAX, 1}}) {
        EXPECT_FALSE(MonoMoveCells(c.destination, c.source, c.count))
            << c.destination << " " << c.source << " " << c.count;
    }
    for (int32_t i = 0; i < kMonoCellCount; ++i)
        ASSERT_EQ(At(i), i);
    EXPECT_TRUE(MonoMoveCells(1999, 0, 1));
    EXPECT_TRUE(MonoMoveCells(0, 0, 0));
}

TEST(ConsoleBytes, EveryByteLeavesUnchangedBeforeBufferedOutput)
{
    ChildResult child = RunChild(MONO_PROBE, {"all-bytes"});
    ASSERT_EQ(child.status, 0) << child.err;
    std::string bytes(256, '\0');
    std::iota(bytes.begin(), bytes.end(), '\0');
    // The probe prints "buffered|" first, yet it comes last: it waits in stdio's buffer until exit
    // while the console bytes go straight out.
    EXPECT_EQ(child.out, bytes + "buffered|");
    EXPECT_EQ(child.err, "");
}

TEST(ConsoleBytes, OneWritePerByte)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    TemporaryDirectory directory;
    ChildOptions options;
    // Leak checking cannot run under a tracer.
    options.tracePrefix = "ASAN_OPTIONS=detect_leaks=0 strace -qq -o trace.txt -e trace=write -e signal=none";
    // RunChild would delete its directory before returning, so the test owns one that outlives the
    // child and still holds trace.txt.
    ChildResult child = RunChildIn(directory.path, MONO_PROBE, {"three-bytes"}, options);
    std::string trace = ReadWholeFile(directory.path / "trace.txt");
    if (child.status != 0 || trace.empty())
        GTEST_SKIP() << "strace cannot trace here: " << child.err;
    EXPECT_EQ(child.out, "abc");
    // Each line up to the result, as "write(1, \"a\", 1)".
    std::vector<std::string> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line.substr(0, line.find(')') + 1));
    EXPECT_EQ(calls, (std::vector<std::string>{"write(1, \"a\", 1)", "write(1, \"b\", 1)",
                                               "write(1, \"c\", 1)"}))
        << trace;
}

TEST(MonoAtExit, FinalScreenGoesToStandardErrorOnce)
{
    ChildResult child = RunChild(MONO_PROBE, {"screen-at-exit"});
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "main done\n");
    // The probe registers twice, yet the screen appears once. Row 1 stays as an empty line, and
    // the spaces put in row 3 add nothing.
    EXPECT_EQ(child.err, "first row\n\n     \u2500\u2502 box\n");
}

TEST(MonoAtExit, NothingWithoutRegistrationOrOnABlankScreen)
{
    for (const char* scenario : {"screen-not-registered", "blank-screen-at-exit"}) {
        ChildResult child = RunChild(MONO_PROBE, {scenario});
        EXPECT_EQ(child.status, 0) << scenario;
        EXPECT_EQ(child.out, "") << scenario;
        EXPECT_EQ(child.err, "") << scenario;
    }
}

}  // namespace
