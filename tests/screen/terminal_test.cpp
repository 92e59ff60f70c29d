// The status screen on a real terminal: the test program runs in an 80 x 25
// tmux pane, and the pane's cells, colours and cursor are read back. Piped,
// the same program writes the plain transcript.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_screen.h"
#include "platform/cp437.h"
#include "platform/video.h"
#include "support/video_test.h"
#include "screen/screen.h"
#include "support/child.h"
#include "support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = SCREEN_DEMO_PROGRAM;

using tmux_pane::Cell;
using tmux_pane::PaneResult;
using tmux_pane::PaneText;
using tmux_pane::ParseCapture;
using tmux_pane::TmuxPane;

int AnsiColour(int pcColour)
{
    static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // black blue green cyan red magenta brown grey
    return kAnsi[pcColour & 7];
}

// The cells the program must leave, drawn in-process on the cell buffer.
void PredictScreen()
{
    VideoTestUseBuffer(25, 80);
    DrawDemoScreen();
}

// Every cell of rows [first, last] of the pane shows the buffer's cell.
void ExpectPaneShowsBuffer(const PaneResult& pane, int first, int last)
{
    ASSERT_GE(pane.cells.size(), 25u);
    for (int row = first; row <= last; ++row) {
        ASSERT_EQ(pane.cells[row].size(), 80u) << "row " << row;
        for (int column = 0; column < 80; ++column) {
            const VideoCell cell = VideoReadCell(row, column);
            const Cell& shown = pane.cells[row][column];
            ASSERT_EQ(shown.glyph, std::string(Cp437Utf8(cell.character))) << row << "," << column;
            ASSERT_EQ(shown.foreground, (cell.attribute & 0x08 ? 90 : 30) + AnsiColour(cell.attribute))
                << row << "," << column;
            ASSERT_EQ(shown.background, (cell.attribute & 0x80 ? 100 : 40) + AnsiColour(cell.attribute >> 4))
                << row << "," << column;
        }
    }
}

TEST_F(TmuxPane, ShowsTheScreenAndGivesTheCursorBackAtTheEnd)
{
    Start(kDemo, {"finish"});
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 0);
    EXPECT_TRUE(pane.cursorVisible);
    PredictScreen();
    ExpectPaneShowsBuffer(pane, 0, 24);
    // A few cells by eye: the title, bright white on cyan; the finished bar;
    // the line feed cell; the double frame's corner in yellow on blue.
    EXPECT_EQ(PaneText(pane.cells, 0, 26, 53), "Palette lookup table builder");
    EXPECT_EQ(pane.cells[0][0].foreground, 97);
    EXPECT_EQ(pane.cells[0][0].background, 46);
    EXPECT_EQ(PaneText(pane.cells, 5, 30, 37), "\u2588\u2588  100%");
    EXPECT_EQ(PaneText(pane.cells, 3, 0, 7), "A line\u25D9f");
    EXPECT_EQ(pane.cells[12][50].glyph, "\u2554");
    EXPECT_EQ(pane.cells[12][50].foreground, 93);
    EXPECT_EQ(pane.cells[12][50].background, 44);
    // The cursor stands where the window's cursor is: below the last message.
    ScreenClose();
    EXPECT_EQ(pane.cursorRow, VideoCursorRow());
    EXPECT_EQ(pane.cursorColumn, VideoCursorColumn());
    EXPECT_EQ(pane.cursorRow, 7);
    EXPECT_EQ(pane.cursorColumn, 0);
}

TEST_F(TmuxPane, ExitWithoutClosingStillPaintsAndShowsTheCursor)
{
    Start(kDemo, {"exit"});
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 3);
    EXPECT_TRUE(pane.cursorVisible);
    PredictScreen();
    ExpectPaneShowsBuffer(pane, 0, 24);
}

// A fatal error's report, still in stdio's buffer at exit, is sent after the
// final paint, so it lands at the screen's cursor below the last message.
TEST_F(TmuxPane, TextBufferedAtExitLandsAtTheCursorAfterTheScreen)
{
    Start(kDemo, {"report"});
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 1);
    EXPECT_TRUE(pane.cursorVisible);
    PredictScreen();
    ExpectPaneShowsBuffer(pane, 0, 6);
    ExpectPaneShowsBuffer(pane, 8, 24);
    const std::string report = "src\\demo (7): Error loading demo.dat";
    EXPECT_EQ(PaneText(pane.cells, 7, 0, static_cast<int>(report.size()) - 1), report);
    EXPECT_EQ(pane.cursorRow, 7);
    EXPECT_EQ(pane.cursorColumn, static_cast<int>(report.size()));
}

TEST_F(TmuxPane, KilledWithSigtermPaintsShowsTheCursorAndDiesOfTheSignal)
{
    Start(kDemo, {"hold"});
    // Wait until the program holds with its meter running and the cursor hidden.
    bool holding = false;
    for (int attempt = 0; attempt < 200 && !holding; ++attempt) {
        const auto cells = ParseCapture(TmuxOutput("capture-pane -e -p -N -t demo"));
        holding = cells.size() > 8 && PaneText(cells, 7, 0, 6) == "waiting" && cells[8].size() == 80 &&
                  cells[8][37].glyph == "%";
        if (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(holding);
    EXPECT_EQ(TmuxOutput("display-message -p -t demo '#{cursor_flag}'"), "0\n");
    ASSERT_EQ(std::system(("kill -TERM $(cat " + ShellQuote((dir_ / "pid").string()) + ")").c_str()), 0);
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 128 + 15);
    EXPECT_TRUE(pane.cursorVisible);
    PredictScreen();
    WindowPrint("waiting");
    ExpectPaneShowsBuffer(pane, 0, 7);
    ExpectPaneShowsBuffer(pane, 9, 24);
    EXPECT_EQ(pane.cursorRow, 8);
    EXPECT_EQ(pane.cursorColumn, 0);
}

TEST_F(TmuxPane, DumbTerminalGetsThePlainTranscript)
{
    Start(kDemo, {"finish"}, "dumb");
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 0);
    PredictScreen();
    ScreenClose();
    std::istringstream lines(VideoTestTakeTranscript());
    std::string want;
    int row = 0;
    while (std::getline(lines, want)) {
        ASSERT_LT(row, static_cast<int>(pane.cells.size()));
        std::string shown;
        for (const Cell& cell : pane.cells[row]) {
            shown += cell.glyph;
            // No colour: the pane's own default everywhere.
            EXPECT_EQ(cell.foreground, 39);
            EXPECT_EQ(cell.background, 49);
        }
        EXPECT_EQ(shown.substr(0, shown.find_last_not_of(' ') + 1), want) << "row " << row;
        ++row;
    }
    EXPECT_EQ(row, 8);
}

TEST(PlainTranscript, PipedTheProgramWritesItsLinesWithoutEscapes)
{
    const fs::path out = fs::temp_directory_path() / ("screen-transcript-" + std::to_string(std::random_device()()));
    ASSERT_EQ(std::system((ShellQuote(kDemo) + " finish > " + ShellQuote(out.string()) + " 2>&1").c_str()), 0);
    const std::string piped = ReadWholeFile(out);
    fs::remove(out);
    // TERM=dumb on a terminal gives the same; here the pipe alone decides.
    EXPECT_EQ(piped.find('\x1b'), std::string::npos);

    PredictScreen();
    ScreenClose();
    const std::string predicted = VideoTestTakeTranscript();
    std::istringstream gotLines(piped);
    std::istringstream wantLines(predicted);
    std::string got;
    std::string want;
    int line = 0;
    while (std::getline(wantLines, want)) {
        ASSERT_TRUE(std::getline(gotLines, got)) << "missing line " << line;
        EXPECT_EQ(got, want) << "line " << line;
        ++line;
    }
    EXPECT_FALSE(std::getline(gotLines, got)) << "extra line: " << got;
    // And as the user reads it:
    const std::vector<std::string> expected = {
        std::string(26, ' ') + "Palette lookup table builder",
        std::string(31, ' ') + "Footer notice \u263A \u2302",
        "nPalLookups = 64, nTranslucency = 96",
        "",
        "A line\u25D9feed and a tail",
        "Building translucency table",
    };
    std::istringstream lines(piped);
    for (const std::string& wantLine : expected) {
        ASSERT_TRUE(std::getline(lines, got));
        EXPECT_EQ(got, wantLine);
    }
    ASSERT_TRUE(std::getline(lines, got));
    std::string fullBar;
    for (int i = 0; i < 32; ++i)
        fullBar += "\u2588";
    EXPECT_EQ(got, fullBar + "  100%");
    ASSERT_TRUE(std::getline(lines, got));
    EXPECT_EQ(got, "Green text \u250C\u2500\u2510");
}

}  // namespace
