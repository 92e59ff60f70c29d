// The colour text screen and its terminal presenter, watched through a
// pseudo-terminal whose output is replayed on a small VT model.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/test_hooks.h"
#include "platform/video.h"
#include "support/video_test.h"
#include "support/sgr.h"

namespace {

namespace fs = std::filesystem;

// What a VT terminal would show after the presenter's bytes: glyph and the
// SGR colour numbers of each cell, the cursor and its visibility.
struct ModelCell {
    std::string glyph = " ";
    int foreground = 39;
    int background = 49;
};

struct TerminalModel {
    int rows;
    int columns;
    std::vector<ModelCell> cells;
    int row = 0;
    int column = 0;
    bool cursorVisible = true;
    int foreground = 39;
    int background = 49;
    int scrolledLines = 0;
    std::vector<std::string> faults;

    TerminalModel(int r, int c) : rows(r), columns(c), cells(static_cast<size_t>(r * c)) {}

    ModelCell& At(int r, int c) { return cells[static_cast<size_t>(r * columns + c)]; }

    void LineFeed()
    {
        if (row + 1 < rows) {
            ++row;
            return;
        }
        cells.erase(cells.begin(), cells.begin() + columns);
        cells.resize(static_cast<size_t>(rows * columns));
        ++scrolledLines;
    }

    void Sgr(const std::vector<int>& params)
    {
        SgrColours colours{foreground, background};
        if (!ApplySgr(params, colours))
            faults.push_back("SGR with a parameter that is not a 16-colour one");
        foreground = colours.foreground;
        background = colours.background;
    }

    void Feed(const std::string& bytes)
    {
        size_t i = 0;
        while (i < bytes.size()) {
            const unsigned char byte = static_cast<unsigned char>(bytes[i]);
            if (byte == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t j = i + 2;
                bool privateMode = j < bytes.size() && bytes[j] == '?';
                if (privateMode)
                    ++j;
                std::vector<int> params;
                int value = -1;
                while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
                    if (bytes[j] == ';') {
                        params.push_back(value < 0 ? 0 : value);
                        value = -1;
                    } else {
                        value = (value < 0 ? 0 : value * 10) + (bytes[j] - '0');
                    }
                    ++j;
                }
                if (value >= 0)
                    params.push_back(value);
                const char final = j < bytes.size() ? bytes[j] : '\0';
                if (privateMode && params == std::vector<int>{25} && (final == 'h' || final == 'l'))
                    cursorVisible = final == 'h';
                else if (!privateMode && final == 'H') {
                    row = (params.size() > 0 && params[0] > 0 ? params[0] : 1) - 1;
                    column = (params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1;
                    if (row >= rows || column >= columns)
                        faults.push_back("cursor off the screen");
                } else if (!privateMode && final == 'm')
                    Sgr(params);
                else if (!privateMode && final == 'J' && params == std::vector<int>{2})
                    std::fill(cells.begin(), cells.end(), ModelCell{" ", foreground, background});
                else
                    faults.push_back(std::string("sequence ").append(1, final));
                i = j + 1;
                continue;
            }
            if (byte == '\n') {
                LineFeed();
                ++i;
                continue;
            }
            if (byte == '\r') {
                column = 0;
                ++i;
                continue;
            }
            if (byte < 0x20 || byte == 0x7F) {
                faults.push_back(std::string("control byte ").append(std::to_string(byte)));
                ++i;
                continue;
            }
            size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            if (column >= columns) {
                faults.push_back("glyph past the right edge");
            } else {
                At(row, column) = {bytes.substr(i, length), foreground, background};
                ++column;
            }
            i += length;
        }
    }
};

// The attribute's colour numbers, in the order black, blue, green, cyan, red,
// magenta, brown, light grey, as ANSI colour numbers.
int AnsiColour(int pcColour)
{
    static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[pcColour & 7];
}

int ExpectedForeground(uint8_t attribute)
{
    return (attribute & 0x08 ? 90 : 30) + AnsiColour(attribute & 7);
}

int ExpectedBackground(uint8_t attribute)
{
    return (attribute & 0x80 ? 100 : 40) + AnsiColour((attribute >> 4) & 7);
}

// Every cell of the model shows the buffer's cell.
void ExpectModelShowsBuffer(const TerminalModel& model)
{
    EXPECT_TRUE(model.faults.empty()) << model.faults.front();
    for (int row = 0; row < model.rows; ++row)
        for (int column = 0; column < model.columns; ++column) {
            const VideoCell cell = VideoReadCell(row, column);
            const ModelCell& shown = model.cells[static_cast<size_t>(row * model.columns + column)];
            ASSERT_EQ(shown.glyph, std::string(Cp437Utf8(cell.character))) << row << "," << column;
            ASSERT_EQ(shown.foreground, ExpectedForeground(cell.attribute)) << row << "," << column;
            ASSERT_EQ(shown.background, ExpectedBackground(cell.attribute)) << row << "," << column;
        }
    EXPECT_EQ(model.row, VideoCursorRow());
    EXPECT_EQ(model.column, VideoCursorColumn());
    EXPECT_EQ(model.cursorVisible, (VideoReadCursorShape().start & 0x20) == 0);
}

class Presenter : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!VideoTestAttachPseudoTerminal(25, 80))
            GTEST_SKIP() << "no pseudo-terminal";
    }
    void TearDown() override { VideoTestUseBuffer(25, 80); }
};

TEST_F(Presenter, FirstPaintShowsTheWholeScreenOnFreshLines)
{
    EXPECT_TRUE(VideoIsTerminal());
    const VideoGeometry geometry = VideoReadGeometry();
    EXPECT_EQ(geometry.rows, 25);
    EXPECT_EQ(geometry.columns, 80);
    TerminalModel model(25, 80);
    for (ModelCell& cell : model.cells)
        cell.glyph.assign(1, 'x');  // what the terminal showed before
    VideoPutCell(3, 4, 'A', 0x1F);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_EQ(model.scrolledLines, 25);  // the old text went into the scrollback
    ExpectModelShowsBuffer(model);
    // Whatever writes next does so in the terminal's own colours.
    EXPECT_EQ(model.foreground, 39);
    EXPECT_EQ(model.background, 49);
}

TEST_F(Presenter, EveryCodeAndAttributeShowsAsItsGlyphAndColours)
{
    TerminalModel model(25, 80);
    for (int code = 0; code < 256; ++code)
        VideoPutCell(code / 64, code % 64, static_cast<uint8_t>(code), static_cast<uint8_t>(code));
    for (int attribute = 0; attribute < 256; ++attribute)
        VideoPutCell(5 + attribute / 64, attribute % 64, 0x0A, static_cast<uint8_t>(attribute));
    VideoSetCursorPosition(12, 7);
    VideoPresentNow();
    const std::string bytes = VideoTestTakeTerminalOutput();
    model.Feed(bytes);
    ExpectModelShowsBuffer(model);
    // The line feed cell is a glyph, never a line break of the terminal.
    EXPECT_EQ(model.At(5, 0).glyph, "\u25D9");
    EXPECT_EQ(model.At(0, 1).glyph, "\u263A");
    EXPECT_EQ(model.At(1, 63).glyph, "\u2302");
    // A few colours by name: bright white on cyan; yellow on blue; grey on bright black.
    EXPECT_EQ(model.At(5 + 0x3F / 64, 0x3F % 64).foreground, 97);
    EXPECT_EQ(model.At(5 + 0x3F / 64, 0x3F % 64).background, 46);
    EXPECT_EQ(model.At(5 + 0x1E / 64, 0x1E % 64).foreground, 93);
    EXPECT_EQ(model.At(5 + 0x1E / 64, 0x1E % 64).background, 44);
    EXPECT_EQ(model.At(5 + 0x87 / 64, 0x87 % 64).foreground, 37);
    EXPECT_EQ(model.At(5 + 0x87 / 64, 0x87 % 64).background, 100);
}

TEST_F(Presenter, LaterPaintsSendOnlyWhatChanged)
{
    TerminalModel model(25, 80);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());

    VideoPresentNow();
    EXPECT_EQ(VideoTestTakeTerminalOutput(), "");  // nothing changed: nothing sent

    VideoPutCell(10, 10, 'Q', 0x07);
    VideoPutCell(10, 11, ' ', 0x07);  // the same as before
    VideoPutRun(20, 78, "xyz", 0x4E);
    VideoPresentNow();
    const std::string bytes = VideoTestTakeTerminalOutput();
    EXPECT_LT(bytes.size(), 80u);
    EXPECT_EQ(bytes.find(' '), std::string::npos);
    model.Feed(bytes);
    ExpectModelShowsBuffer(model);

    VideoSetCursorShape(0x20, 0x00);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_FALSE(model.cursorVisible);
    VideoSetCursorPosition(3, 9);
    VideoSetCursorShape(6, 7);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    ExpectModelShowsBuffer(model);
}

TEST_F(Presenter, OthersWritingBetweenPaintsDoNotMisplaceCells)
{
    TerminalModel model(25, 80);
    VideoPutRun(4, 0, "abc", 0x07);
    VideoSetCursorPosition(4, 3);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    // What another writer leaves on the terminal at its cursor, after the hand-over.
    model.Feed("\x1b[9;1Hnote");
    VideoPutCell(4, 3, 'd', 0x07);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_EQ(model.At(4, 3).glyph, "d");
    EXPECT_EQ(model.At(8, 3).glyph, "e");
    // Nothing changed: the other writer's cursor is left alone.
    VideoPresentNow();
    EXPECT_EQ(VideoTestTakeTerminalOutput(), "");
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(Presenter, PaintsOnItsOwnAFewDozenTimesASecond)
{
    VideoPresentNow();
    VideoTestTakeTerminalOutput();
    // Every call changes the screen; only the clock decides when to paint.
    const auto start = std::chrono::steady_clock::now();
    int64_t calls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        for (int i = 0; i < 1000; ++i, ++calls)
            VideoPutRun(7, 3, std::string(4, static_cast<char>('0' + calls % 7)), 0x1F);
    }
    const std::string bytes = VideoTestTakeTerminalOutput();
    const size_t paints = Count(bytes, "\x1b[0m");
    EXPECT_GE(paints, 3u) << calls << " calls";
    EXPECT_LE(paints, 15u) << calls << " calls";
}

TEST_F(Presenter, ScrollingAndFillsStayInSync)
{
    TerminalModel model(25, 80);
    for (int row = 0; row < 25; ++row)
        VideoPutRun(row, 0, "row " + std::to_string(row), static_cast<uint8_t>(0x10 + row));
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    VideoScrollUp(2, 0x1E, 3, 0, 10, 5);
    VideoScrollUp(0, 0x2F, 15, 2, 17, 60);
    VideoScrollUp(40, 0x3F, 20, 70, 99, 99);
    VideoPutCharacter(0, 0, 'R');
    VideoPutAttribute(0, 1, 0xCE);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    ExpectModelShowsBuffer(model);
    EXPECT_EQ(VideoReadCell(3, 0).character, 'r');
    EXPECT_EQ(VideoReadCell(3, 4).character, '5');
    EXPECT_EQ(VideoReadCell(10, 0).character, ' ');
    EXPECT_EQ(VideoReadCell(10, 0).attribute, 0x1E);
    EXPECT_EQ(VideoReadCell(11, 4).character, '1');  // below the rectangle
    EXPECT_EQ(VideoReadCell(2, 4).character, '2');   // above it
}

TEST_F(Presenter, SetMode3ClearsTheTerminalAndShowsTheCursor)
{
    TerminalModel model(25, 80);
    VideoPutRun(2, 2, "text", 0x1F);
    VideoSetCursorShape(0x20, 0);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    VideoSetMode3();
    const std::string bytes = VideoTestTakeTerminalOutput();
    EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
    model.Feed(bytes);
    EXPECT_TRUE(model.cursorVisible);
    EXPECT_EQ(model.row, 0);
    EXPECT_EQ(model.column, 0);
    EXPECT_EQ(model.At(2, 2).glyph, " ");
    EXPECT_EQ(VideoReadCell(2, 2).character, ' ');
    EXPECT_EQ(VideoReadCell(2, 2).attribute, 0x07);
    EXPECT_EQ(VideoReadCursorShape().start, 6);
    EXPECT_EQ(VideoReadCursorShape().end, 7);
    // Later changes go out against the cleared terminal.
    VideoPutCell(1, 1, 'z', 0x07);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_EQ(model.At(1, 1).glyph, "z");
}

TEST(PresenterGeometry, TakesTheTerminalSizeUpToTheLargestScreen)
{
    ASSERT_TRUE(VideoTestAttachPseudoTerminal(40, 132));
    EXPECT_EQ(VideoReadGeometry().rows, 40);
    EXPECT_EQ(VideoReadGeometry().columns, 132);
    ASSERT_TRUE(VideoTestAttachPseudoTerminal(300, 400));
    EXPECT_EQ(VideoReadGeometry().rows, kVideoMaxRows);
    EXPECT_EQ(VideoReadGeometry().columns, kVideoMaxColumns);
    VideoPutCell(kVideoMaxRows - 1, kVideoMaxColumns - 1, 'e', 0x07);
    VideoPresentNow();
    TerminalModel model(300, 400);
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_TRUE(model.faults.empty());
    EXPECT_EQ(model.At(kVideoMaxRows - 1, kVideoMaxColumns - 1).glyph, "e");
    VideoTestUseBuffer(25, 80);
}

// How many of this process's descriptors are open on the terminal that
// descriptor fd is open on.
int DescriptorsOnTheSameTerminal(int fd)
{
    const fs::path self = "/proc/self/fd";
    const fs::path terminal = fs::read_symlink(self / std::to_string(fd));
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(self)) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == terminal)
            ++count;
    }
    return count;
}

// A pseudo-terminal of the test's own, closed at the end of the scope.
struct OwnPseudoTerminal {
    int master = -1;
    int slave = -1;
    OwnPseudoTerminal() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~OwnPseudoTerminal()
    {
        close(slave);
        close(master);
    }
};

// The presenter's own descriptor on a terminal (beside the one it was given)
// is closed when it leaves that terminal, for another or for the buffer.
TEST(PresenterDescriptors, LeavingATerminalClosesTheDescriptorOfItsOwn)
{
    OwnPseudoTerminal first;
    OwnPseudoTerminal second;
    ASSERT_GE(first.slave, 0);
    ASSERT_GE(second.slave, 0);
    struct Detach {
        ~Detach() { VideoTestUseBuffer(25, 80); }  // before the terminals close
    } detach;
    VideoAttachTerminal(first.slave);
    EXPECT_EQ(DescriptorsOnTheSameTerminal(first.slave), 2);
    VideoAttachTerminal(second.slave);
    EXPECT_EQ(DescriptorsOnTheSameTerminal(first.slave), 1);
    EXPECT_EQ(DescriptorsOnTheSameTerminal(second.slave), 2);
    VideoTestUseBuffer(25, 80);
    EXPECT_EQ(DescriptorsOnTheSameTerminal(second.slave), 1);
}

// Text waiting in stdio goes out after a paint, where the screen's cursor
// is, and moves the terminal's cursor: the next paint that the cell writes
// make on their own (no hand-over between) places its first cell anew.
TEST(PresenterHandOver, TextFlushedAfterAPaintDoesNotMisplaceTheNextCell)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OwnPseudoTerminal terminal;
            termios mode{};
            if (terminal.slave < 0 || tcgetattr(terminal.slave, &mode) != 0)
                std::_Exit(2);
            cfmakeraw(&mode);
            tcsetattr(terminal.slave, TCSANOW, &mode);
            std::fflush(stdout);
            if (dup2(terminal.slave, STDOUT_FILENO) < 0)
                std::_Exit(2);
            VideoAttachTerminal(STDOUT_FILENO);  // no size: 25 x 80
            VideoPresentNow();
            // The clock's paints, which hand the terminal over to no one.
            const auto paintWhenDue = [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                VideoPresentIfDue();
            };
            VideoSetCursorPosition(4, 3);
            VideoPutCell(4, 3, 'c', 0x07);
            paintWhenDue();  // the terminal's cursor is at the screen's now
            std::fputs("xy", stdout);
            paintWhenDue();  // no change: the paint sends the text alone
            VideoPutCell(4, 3, 'd', 0x07);
            paintWhenDue();
            TerminalModel model(25, 80);
            fcntl(terminal.master, F_SETFL, O_NONBLOCK);
            std::string bytes;
            std::vector<char> chunk(4096);
            for (ssize_t n; (n = read(terminal.master, chunk.data(), chunk.size())) > 0;)
                bytes.append(chunk.data(), static_cast<size_t>(n));
            model.Feed(bytes);
            std::_Exit(model.At(4, 3).glyph == "d" && model.At(4, 4).glyph == "y" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A signal sent to the process (as kill does) ends it with the signal while
// the presenter shows, whatever the main thread does meanwhile.
TEST(PresenterSignals, ATerminatingSignalStillEndsTheProcessWithIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        EXPECT_EXIT(
            {
                const rlimit none{};
                setrlimit(RLIMIT_CORE, &none);
                VideoTestAttachPseudoTerminal(25, 80);
                VideoSetExitCursorShape(6, 7);
                VideoSetCursorShape(0x20, 0);
                VideoPutCell(0, 0, 'x', 0x07);
                kill(getpid(), signal);
                for (int i = 0; i < 300; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "")
            << signal;
    }
}

// While the screen shows, a write into a pipe whose reader has gone fails
// with EPIPE and the run goes on (its caller names the failure), here and
// after the presenter stops; it does not end the run with the cursor hidden.
TEST(PresenterSignals, AWriteIntoAClosedPipeFailsWithEpipe)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VideoTestAttachPseudoTerminal(25, 80);
            VideoSetCursorShape(0x20, 0);
            VideoPutCell(0, 0, 'x', 0x07);
            VideoPresentNow();
            int ends[2];
            if (pipe(ends) != 0)
                std::_Exit(2);
            close(ends[0]);
            const char byte = 'x';
            if (write(ends[1], &byte, 1) != -1 || errno != EPIPE)
                std::_Exit(3);
            VideoTestUseBuffer(25, 80);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A cell write that finds an ending signal being handled makes the final
// paint and never returns into the program (which would go on computing and
// saving while the process is being ended): the signal ends the process.
TEST(PresenterSignals, ACellWriteThatFindsTheRunEndingDoesNotReturn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VideoTestAttachPseudoTerminal(25, 80);
            VideoPutCell(0, 0, 'x', 0x07);
            VideoPresentNow();
            kill(getpid(), SIGTERM);
            // The signal's thread has asked for the end by now, and waits for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            VideoPutCell(0, 1, 'y', 0x07);
            VideoPresentNow();
            std::_Exit(3);  // returned after the final paint
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A terminal that takes nothing (its output stopped, as Ctrl-S does) does
// not hold an ending signal's end for longer than about a second: with the
// main thread stuck in a paint or idle, and on the presenter's own
// non-blocking descriptor or on the shared, blocking one alone (where the
// terminal cannot be opened again: a blocking write of the give-back there
// would wait as long as the terminal stays stopped).
TEST(PresenterSignals, AStoppedTerminalDoesNotHoldAnEndingSignal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool own : {true, false})
        for (const bool painting : {true, false}) {
            EXPECT_EXIT(
                {
                    terminalOwnDescriptor = own;
                    VideoTestAttachPseudoTerminal(25, 80);
                    VideoSetCursorShape(0x20, 0);
                    VideoPutCell(0, 0, 'x', 0x07);
                    VideoPresentNow();
                    if (!VideoTestHoldTerminalOutput(true))
                        std::_Exit(2);
                    std::thread([] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        kill(getpid(), SIGTERM);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                        std::_Exit(3);  // the end was held
                    }).detach();
                    for (int i = 0;; ++i) {
                        if (painting) {
                            VideoPutRun(i % 25, 0, std::string(80, static_cast<char>('a' + i % 26)), 0x07);
                            VideoPresentNow();
                        } else {
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                    }
                },
                ::testing::KilledBySignal(SIGTERM), "")
                << "own descriptor " << own << ", painting " << painting;
        }
}

// The end of the run: painted, cursor shown, and the terminal's cursor on a
// new line below the screen (a terminal of the screen's height scrolls up
// one line); nothing is painted after it.
TEST_F(Presenter, EndOfRunPutsTheTerminalCursorBelowTheScreen)
{
    TerminalModel model(25, 80);
    VideoSetExitCursorShape(6, 7);
    VideoSetCursorShape(0x20, 0);
    VideoPutRun(24, 0, "footer", 0x3F);
    VideoSetCursorPosition(5, 3);
    VideoPresentNow();
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_FALSE(model.cursorVisible);
    const int scrolled = model.scrolledLines;
    VideoEndOfRun();
    model.Feed(VideoTestTakeTerminalOutput());
    EXPECT_TRUE(model.faults.empty()) << model.faults.front();
    EXPECT_TRUE(model.cursorVisible);
    EXPECT_EQ(model.scrolledLines, scrolled + 1);
    EXPECT_EQ(model.row, 24);
    EXPECT_EQ(model.column, 0);
    EXPECT_EQ(model.At(23, 0).glyph, "f");  // the footer, one line up
    EXPECT_EQ(model.foreground, 39);  // the terminal's own colours for what comes next
    // The screen's own cursor stays where the layout put it.
    EXPECT_EQ(VideoCursorRow(), 5);
    EXPECT_EQ(VideoCursorColumn(), 3);
    VideoPutCell(0, 0, 'z', 0x07);
    VideoPresentNow();
    VideoEndOfRun();
    EXPECT_EQ(VideoTestTakeTerminalOutput(), "");
}

TEST(Buffer, BlankAtTheStartAndCellsOffTheScreenAreIgnored)
{
    VideoTestUseBuffer(25, 80);
    EXPECT_FALSE(VideoIsTerminal());
    EXPECT_EQ(VideoReadGeometry().rows, 25);
    EXPECT_EQ(VideoReadGeometry().columns, 80);
    EXPECT_EQ(VideoReadCursorShape().start, 6);
    EXPECT_EQ(VideoReadCursorShape().end, 7);
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            ASSERT_EQ(VideoReadCell(row, column).character, 0x20);
            ASSERT_EQ(VideoReadCell(row, column).attribute, 0x07);
        }
    VideoPutCell(25, 0, 'x', 0x1F);
    VideoPutCell(0, 80, 'x', 0x1F);
    VideoPutRun(24, 79, "xy", 0x1F);
    VideoScrollUp(1, 0x1F, -5, -5, -1, -1);
    EXPECT_EQ(VideoReadCell(24, 79).character, 'x');
    EXPECT_EQ(VideoReadCell(25, 0).character, 0);  // off the screen reads as nothing
    EXPECT_EQ(VideoReadCell(0, 79).attribute, 0x07);
    EXPECT_EQ(VideoReadCell(1, 0).attribute, 0x07);
    VideoSetCursorPosition(-4, 1000);
    EXPECT_EQ(VideoCursorRow(), 0);
    EXPECT_EQ(VideoCursorColumn(), 79);
}

TEST(Buffer, TranscriptLinesAreUtf8WithTrailingBlanksTrimmed)
{
    VideoTestUseBuffer(25, 80);
    VideoTranscriptLine("  centred  \xB1\xDB   ");
    VideoTranscriptLine("");
    VideoTranscriptLine(std::string("a\nb\0 ", 5));
    EXPECT_EQ(VideoTestTakeTranscript(), "  centred  \u2592\u2588\n\na\u25D9b\n");
    EXPECT_EQ(VideoTestTakeTranscript(), "");
}

TEST(Buffer, NoTranscriptOnATerminal)
{
    ASSERT_TRUE(VideoTestAttachPseudoTerminal(25, 80));
    VideoTranscriptLine("never");
    VideoPresentNow();
    const std::string bytes = VideoTestTakeTerminalOutput();
    EXPECT_EQ(bytes.find("never"), std::string::npos);
    VideoTestUseBuffer(25, 80);
    EXPECT_EQ(VideoTestTakeTranscript(), "");
}

}  // namespace
