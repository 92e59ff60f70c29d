// The status screen on a real terminal: the test program runs in an 80 x 25
// tmux pane, and the pane's cells, colours and cursor are read back. Piped,
// the same program writes the plain transcript.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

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
#include "support/limited_child.h"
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
        ASSERT_GE(pane.cells[row].size(), 80u) << "row " << row;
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

// The terminal's cursor at the start of the new line below the screen, which
// is blank (the pane reads from one line above its top: rows 0 to 24 are the
// screen's).
void ExpectHandedBack(const PaneResult& pane)
{
    EXPECT_EQ(pane.cursorRow, 25);
    EXPECT_EQ(pane.cursorColumn, 0);
    ASSERT_GE(pane.cells.size(), 26u);
    EXPECT_EQ(PaneText(pane.cells, 25, 0, 79).find_first_not_of(' '), std::string::npos);
}

TEST_F(TmuxPane, ShowsTheScreenAndGivesTheCursorBackAtTheEnd)
{
    Start(kDemo, {"finish"});
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 0);
    EXPECT_TRUE(pane.cursorVisible);
    PredictScreen();
    ExpectPaneShowsBuffer(pane, 0, 24);
    if (HasFatalFailure())
        return;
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
    // The screen's own cursor stays below the last message; the terminal's
    // goes to a new line below the whole screen (which scrolls up one line),
    // so that whatever comes next never runs into the footer.
    ScreenClose();
    EXPECT_EQ(VideoCursorRow(), 7);
    EXPECT_EQ(VideoCursorColumn(), 0);
    ExpectHandedBack(pane);
}

TEST_F(TmuxPane, ExitWithoutClosingStillPaintsAndShowsTheCursor)
{
    Start(kDemo, {"exit"});
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 3);
    EXPECT_TRUE(pane.cursorVisible);
    PredictScreen();
    ExpectPaneShowsBuffer(pane, 0, 24);
    ExpectHandedBack(pane);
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
    ExpectHandedBack(pane);
}

// The screen the hold mode shows, in the buffer; its meter row (8) changes.
void PredictHoldingScreen()
{
    PredictScreen();
    WindowPrint("waiting");
}

class HoldingPane : public TmuxPane {
protected:
    // Starts the hold mode and waits until its meter runs with the cursor hidden.
    void StartHolding()
    {
        Start(kDemo, {"hold"});
        bool holding = false;
        for (int attempt = 0; attempt < 200 && !holding; ++attempt) {
            const auto cells = ParseCapture(TmuxOutput("capture-pane -e -p -N -t demo"));
            holding = cells.size() > 8 && PaneText(cells, 7, 0, 6) == "waiting" && cells[8].size() >= 80 &&
                      cells[8][37].glyph == "%";
            if (!holding)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(holding);
        ASSERT_EQ(TmuxOutput("display-message -p -t demo '#{cursor_flag}'"), "0\n");
    }
    void Kill(const std::string& signal)
    {
        ASSERT_EQ(std::system(("kill -" + signal + " " + Pid()).c_str()), 0);
    }
};

// Every signal whose default ends the process (before: only the first five;
// the others left the cursor hidden and the prompt inside the screen).
TEST_F(HoldingPane, EndingSignalsPaintAndGiveTheCursorBackBelowTheScreen)
{
    for (const auto& [signal, number] :
         {std::pair{"TERM", SIGTERM}, std::pair{"INT", SIGINT}, std::pair{"HUP", SIGHUP}, std::pair{"QUIT", SIGQUIT},
          std::pair{"PIPE", SIGPIPE}, std::pair{"USR1", SIGUSR1}, std::pair{"USR2", SIGUSR2},
          std::pair{"ALRM", SIGALRM}, std::pair{"VTALRM", SIGVTALRM}, std::pair{"PROF", SIGPROF},
          std::pair{"XCPU", SIGXCPU}, std::pair{"POLL", SIGPOLL}}) {
        SCOPED_TRACE(signal);
        StartHolding();
        Kill(std::to_string(number));  // by number: not every shell's kill knows POLL
        const PaneResult pane = Finish();
        EXPECT_EQ(pane.status, 128 + number);
        EXPECT_TRUE(pane.cursorVisible);
        PredictHoldingScreen();
        ExpectPaneShowsBuffer(pane, 0, 7);
        ExpectPaneShowsBuffer(pane, 9, 24);
        ExpectHandedBack(pane);
        Renew();
    }
}

// A fault of the program's own (here sent with kill) gives the cursor back
// below the screen from a handler, then ends the process with the signal.
// Under the address sanitizer SIGSEGV, SIGBUS and SIGFPE are its own.
TEST_F(HoldingPane, CrashSignalsGiveTheCursorBackAndEndTheProcess)
{
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<std::pair<const char*, int>> signals = {{"ILL", SIGILL}, {"ABRT", SIGABRT}};
#else
    const std::vector<std::pair<const char*, int>> signals = {
        {"SEGV", SIGSEGV}, {"BUS", SIGBUS}, {"ILL", SIGILL}, {"FPE", SIGFPE}, {"ABRT", SIGABRT}};
#endif
    for (const auto& [signal, number] : signals) {
        SCOPED_TRACE(signal);
        StartHolding();
        Kill(std::to_string(number));
        const PaneResult pane = Finish();
        EXPECT_EQ(pane.status, 128 + number);
        EXPECT_TRUE(pane.cursorVisible);
        ExpectHandedBack(pane);
        Renew();
    }
}

// A signal the program inherits as ignored (nohup, trap '' ...) stays
// ignored while the screen shows: the run goes on until a SIGTERM.
TEST_F(HoldingPane, SignalsInheritedAsIgnoredStayIgnored)
{
    setup_ = "trap '' USR1 ALRM HUP\n";
    StartHolding();
    Kill("USR1");
    Kill("ALRM");
    Kill("HUP");
    EXPECT_FALSE(EndsWithin(std::chrono::milliseconds(600)));
    Kill("TERM");
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 128 + 15);
    EXPECT_TRUE(pane.cursorVisible);
    ExpectHandedBack(pane);
}

// Ctrl-S stops the pane's output, so the next paint blocks in write(): a
// SIGTERM still ends the run while the output stays stopped (the bound is
// loose: a run that waits for Ctrl-Q never ends by itself).
TEST_F(HoldingPane, SigtermEndsTheRunWhileAWriteToTheTerminalBlocks)
{
    StartHolding();
    ASSERT_EQ(Tmux("send-keys -t demo C-s"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a paint is stuck by now
    Kill("TERM");
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(3)));
    Tmux("send-keys -t demo C-q");
    const PaneResult pane = Finish();
    EXPECT_EQ(pane.status, 128 + 15);
}

// With job control: Ctrl-Z gives the cursor back below the screen, then the
// run stops; continued, it hides the cursor and shows the whole screen again.
TEST_F(HoldingPane, CtrlZGivesTheCursorBackAndAContinueRepaints)
{
    setup_ = "set -m\n";
    StartHolding();
    ASSERT_EQ(Tmux("send-keys -t demo C-z"), 0);
    const PaneResult stopped = Finish();  // the shell goes on once the job stops
    EXPECT_EQ(stopped.status, 128 + 20);
    EXPECT_TRUE(stopped.cursorVisible);
    ExpectHandedBack(stopped);
    PredictHoldingScreen();
    ExpectPaneShowsBuffer(stopped, 0, 7);

    Kill("CONT");
    bool hidden = false;
    for (int attempt = 0; attempt < 100 && !hidden; ++attempt) {
        hidden = TmuxOutput("display-message -p -t demo '#{cursor_flag}'") == "0\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(hidden);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const PaneResult resumed = Read(0);
    ExpectPaneShowsBuffer(resumed, 0, 7);
    ExpectPaneShowsBuffer(resumed, 9, 24);
    Kill("TERM");
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(3)));
}

// A resize repaints the whole screen at the size it opened with, top left;
// the rest of the larger terminal is blank (no rows pulled in from the
// scrollback, no old text).
TEST_F(HoldingPane, AResizeRepaintsTheWholeScreenTopLeft)
{
    StartHolding();
    ASSERT_EQ(Tmux("resize-window -t demo -x 100 -y 32"), 0);
    ASSERT_TRUE(WaitFor("#{pane_height}", "32"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const PaneResult pane = Read(0);
    PredictHoldingScreen();
    ExpectPaneShowsBuffer(pane, 0, 7);
    ExpectPaneShowsBuffer(pane, 9, 24);
    ASSERT_GE(pane.cells.size(), 32u);
    for (int row = 0; row < 32; ++row) {
        const std::string text = PaneText(pane.cells, row, row < 25 ? 80 : 0, 99);
        EXPECT_EQ(text.find_first_not_of(' '), std::string::npos) << "row " << row << ": " << text;
    }
    Kill("TERM");
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(3)));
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
    const TemporaryDirectory scratch("screen-transcript");
    const fs::path out = scratch.path / "out";
    ASSERT_EQ(std::system((ShellQuote(kDemo) + " finish > " + ShellQuote(out.string()) + " 2>&1").c_str()), 0);
    const std::string piped = ReadWholeFile(out);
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

// A slow but working terminal (250 x 250, drained at 20 KB/s) and SIGINT
// 50 ms in: the paint under way and the final one go out whole, the screen
// is handed back, and the run ends with the signal (before: the process
// ended 0.7 s after the signal in the middle of a paint, the last colour
// never reset, no hand-back). The screen is large enough that its paints
// take some 2 s to go out at that rate: at 120 rows they were through
// within that 0.7 s, and a presenter that ended a run regardless of the
// bytes the terminal still took passed. (A slower drain rather than a larger
// screen would take the pseudo-terminal's buffers, freed a few KB at a time,
// near the bound of 0.4 s without a byte taken.)
TEST(SlowTerminal, AnEndingSignalWaitsWhileTheTerminalStillTakesBytes)
{
    TemporaryDirectory capture("slow-terminal");
    ChildSetup setup = Limited(kDemo, {"hold"}, capture.path);
    setup.onPty = true;
    setup.rows = 250;
    setup.columns = 250;
    setup.environment = {"TERM=xterm"};
    LimitedChild child = StartLimited(setup, capture.path);
    ASSERT_GT(child.pid, 0);
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    bool sent = false;
    int status = -1;
    std::chrono::steady_clock::duration signalled{};
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        // 200 bytes every 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pollfd entry{child.master, POLLIN, 0};
        if (poll(&entry, 1, 0) > 0) {
            char chunk[200];
            const ssize_t n = read(child.master, chunk, sizeof chunk);
            if (n > 0)
                got.append(chunk, static_cast<size_t>(n));
        }
        if (!sent && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(50)) {
            ASSERT_EQ(::kill(child.pid, SIGINT), 0);
            signalled = std::chrono::steady_clock::now() - start;
            sent = true;
        }
        if (sent && waitpid(child.pid, &status, WNOHANG) == child.pid)
            break;
    }
    if (status == -1) {
        ::kill(child.pid, SIGKILL);
        waitpid(child.pid, &status, 0);
    }
    got += ReadTerminal(child, std::chrono::milliseconds(200));
    close(child.master);
    const auto took = std::chrono::steady_clock::now() - start - signalled;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::string handBack = "\x1b[0m\x1b[250;1H\r\n";
    const size_t at = got.rfind(handBack);
    ASSERT_NE(at, std::string::npos) << "no hand-back; ended "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                     << " ms after the signal, " << got.size() << " bytes";
    const std::string after = got.substr(at + handBack.size());
    EXPECT_TRUE(after.empty() || after == "\x1b[?25h") << after;
    EXPECT_NE(got.rfind("\x1b[?25h"), std::string::npos);
}
