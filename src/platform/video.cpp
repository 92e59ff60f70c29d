#include "platform/test_hooks.h"
#include "platform/video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/presenter.h"
#include "platform/standard_output.h"

namespace {

// The one owner of the cells: the presenter only reads them.
TextScreen textScreen;

// Where the screen goes: decided at the first operation.
enum class VideoOutput : uint8_t { undecided, terminal, plain, sink };
VideoOutput videoOutput = VideoOutput::undecided;
VideoTranscriptSink transcriptSink;

// Every cell write counts; every few calls the presenter looks at its
// coarse clock and paints when a frame is due.
constexpr uint32_t kTicksPerClockCheck = 16;
uint32_t presenterTicks;

void PresenterTick()
{
    if (videoOutput == VideoOutput::terminal && ++presenterTicks >= kTicksPerClockCheck) {
        presenterTicks = 0;
        PresenterPaintIfDue();
    }
}

}  // namespace

void VideoPresentIfDue()
{
    if (PresenterActive()) {
        presenterTicks = 0;
        PresenterPaintIfDue();
    }
}

namespace {

// Counts every change of the cells, so a caller can tell that nothing has
// touched the screen since its last write.
uint64_t cellChanges;

constexpr VideoCell kBlank{0x20, 0x07};
constexpr int32_t kDefaultRows = 25;
constexpr int32_t kDefaultColumns = 80;

int32_t pendingRows;
int32_t pendingColumns;

bool OnScreen(int32_t row, int32_t column)
{
    return row >= 0 && row < textScreen.rows && column >= 0 && column < textScreen.columns;
}

VideoCell& CellAt(int32_t row, int32_t column)
{
    return textScreen.cells[static_cast<size_t>(row) * static_cast<size_t>(textScreen.columns) +
                            static_cast<size_t>(column)];
}

void BlankScreen()
{
    ++cellChanges;
    std::fill_n(textScreen.cells.begin(), textScreen.rows * textScreen.columns, kBlank);
}

void ApplyPendingGeometry()
{
    textScreen.rows = pendingRows;
    textScreen.columns = pendingColumns;
    BlankScreen();
    textScreen.cursorRow = std::min(textScreen.cursorRow, textScreen.rows - 1);
    textScreen.cursorColumn = std::min(textScreen.cursorColumn, textScreen.columns - 1);
}

void SetGeometry(int32_t rows, int32_t columns)
{
    pendingRows = std::clamp(rows, int32_t{1}, kVideoMaxRows);
    pendingColumns = std::clamp(columns, int32_t{1}, kVideoMaxColumns);
    if (pendingRows == textScreen.rows && pendingColumns == textScreen.columns)
        return;
    if (PresenterActive())
        PresenterGuarded(ApplyPendingGeometry);
    else
        ApplyPendingGeometry();
}

// Blank, with the mode-3 cursor (an underline, lines 6 and 7) at the top left.
void BlankWithModeThreeCursor()
{
    BlankScreen();
    textScreen.cursorStart = 6;
    textScreen.cursorEnd = 7;
    textScreen.cursorRow = 0;
    textScreen.cursorColumn = 0;
}

bool TerminalWanted()
{
    if (!StandardOutputIsTerminal())
        return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void DecideOutput()
{
    BlankScreen();
    if (TerminalWanted())
        VideoAttachTerminal(1);
    else
        videoOutput = VideoOutput::plain;
}

inline void Ready()
{
    if (videoOutput == VideoOutput::undecided)
        DecideOutput();
}

}  // namespace

void VideoAttachTerminal(int fd)
{
    PresenterStop();
    int32_t rows = kDefaultRows;
    int32_t columns = kDefaultColumns;
    TerminalSize(fd, rows, columns);
    SetGeometry(rows, columns);
    BlankWithModeThreeCursor();
    videoOutput = VideoOutput::terminal;
    presenterTicks = 0;
    PresenterStart(fd, textScreen);
}

void VideoSetMode3()
{
    Ready();
    BlankWithModeThreeCursor();
    if (PresenterActive())
        PresenterClearTerminal();
}

void VideoPresentNow()
{
    if (PresenterActive()) {
        PresenterPaint();
        presenterTicks = 0;
        PresenterHandOver();
    }
}

void VideoEndOfRun()
{
    if (PresenterActive())
        PresenterEndOfRun();
}

VideoGeometry VideoReadGeometry()
{
    Ready();
    if (videoOutput == VideoOutput::terminal) {
        int32_t rows = textScreen.rows;
        int32_t columns = textScreen.columns;
        if (TerminalSize(PresenterFd(), rows, columns))
            SetGeometry(rows, columns);
    }
    return {textScreen.rows, textScreen.columns};
}

VideoCursorShape VideoReadCursorShape()
{
    Ready();
    return {textScreen.cursorStart, textScreen.cursorEnd};
}

void VideoSetCursorShape(uint8_t start, uint8_t end)
{
    Ready();
    textScreen.cursorStart = start;
    textScreen.cursorEnd = end;
    VideoPresentIfDue();
}

void VideoSetCursorPosition(int32_t row, int32_t column)
{
    Ready();
    textScreen.cursorRow = std::clamp(row, int32_t{0}, textScreen.rows - 1);
    textScreen.cursorColumn = std::clamp(column, int32_t{0}, textScreen.columns - 1);
    PresenterTick();
}

void VideoScrollUp(int32_t lines, uint8_t attribute, int32_t top, int32_t left, int32_t bottom,
                   int32_t right)
{
    Ready();
    ++cellChanges;
    top = std::max(top, int32_t{0});
    left = std::max(left, int32_t{0});
    bottom = std::min(bottom, textScreen.rows - 1);
    right = std::min(right, textScreen.columns - 1);
    if (top > bottom || left > right)
        return;
    const int32_t height = bottom - top + 1;
    if (lines <= 0 || lines >= height)
        lines = height;
    const size_t width = static_cast<size_t>(right - left + 1);
    for (int32_t row = top; row + lines <= bottom; ++row)
        std::memmove(&CellAt(row, left), &CellAt(row + lines, left), width * sizeof(VideoCell));
    for (int32_t row = bottom - lines + 1; row <= bottom; ++row)
        std::fill_n(&CellAt(row, left), width, VideoCell{0x20, attribute});
    VideoPresentIfDue();
}

namespace {

// Every single-cell write: counted, clipped to the screen, then paced.
template <typename Change>
void ChangeCell(int32_t row, int32_t column, Change change)
{
    Ready();
    ++cellChanges;
    if (OnScreen(row, column))
        change(CellAt(row, column));
    PresenterTick();
}

}  // namespace

void VideoPutCell(int32_t row, int32_t column, uint8_t character, uint8_t attribute)
{
    ChangeCell(row, column, [&](VideoCell& cell) { cell = {character, attribute}; });
}

void VideoPutCharacter(int32_t row, int32_t column, uint8_t character)
{
    ChangeCell(row, column, [&](VideoCell& cell) { cell.character = character; });
}

void VideoPutAttribute(int32_t row, int32_t column, uint8_t attribute)
{
    ChangeCell(row, column, [&](VideoCell& cell) { cell.attribute = attribute; });
}

void VideoPutRun(int32_t row, int32_t column, std::string_view text, uint8_t attribute)
{
    Ready();
    ++cellChanges;
    if (!OnScreen(row, column))
        return;
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(textScreen.columns) +
                         static_cast<size_t>(column);
    const size_t end = static_cast<size_t>(textScreen.rows) * static_cast<size_t>(textScreen.columns);
    const size_t count = std::min(text.size(), end - start);
    VideoCell* cell = &textScreen.cells[start];
    for (size_t i = 0; i < count; ++i)
        cell[i] = {static_cast<uint8_t>(text[i]), attribute};
    PresenterTick();
}

void VideoSetExitCursorShape(uint8_t start, uint8_t end)
{
    Ready();  // a presenter starting later would forget the shape
    PresenterSetExitShape(start, end);
}

bool VideoIsTerminal()
{
    Ready();
    return PresenterActive();
}

void VideoTranscriptLine(std::string_view text)
{
    Ready();
    if (videoOutput != VideoOutput::plain && videoOutput != VideoOutput::sink)
        return;
    const size_t kept = text.find_last_not_of(std::string_view(" \0", 2));
    std::string line = Cp437ToUtf8(text.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
    if (videoOutput == VideoOutput::sink) {
        transcriptSink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

uint64_t VideoCellChanges()
{
    return cellChanges;
}

VideoCell VideoReadCell(int32_t row, int32_t column)
{
    Ready();
    return OnScreen(row, column) ? CellAt(row, column) : VideoCell{0, 0};
}

int32_t VideoCursorRow()
{
    Ready();
    return textScreen.cursorRow;
}

int32_t VideoCursorColumn()
{
    Ready();
    return textScreen.cursorColumn;
}

void VideoUseBuffer(int32_t rows, int32_t columns, VideoTranscriptSink sink)
{
    PresenterStop();
    videoOutput = sink != nullptr ? VideoOutput::sink : VideoOutput::plain;
    transcriptSink = sink;
    SetGeometry(rows, columns);
    BlankWithModeThreeCursor();
}

std::span<VideoCell> VideoStorage()
{
    return textScreen.cells;
}
