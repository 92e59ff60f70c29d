/*
 * Keeps a text screen in memory as cells of character and attribute with a cursor, and settles at
 * the first drawing operation whether a terminal shows it. Drawing changes only the cells; the
 * presenter is then asked, at a limited rate, to paint them. A new size travels through pending
 * fields, so that an active presenter can hold its paints off while rows, columns and cells change
 * together. Without a terminal the cells are kept all the same, and transcript lines go to
 * standard output or a test's sink.
 */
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

// Where the screen goes: decided at the first operation.
enum class VideoOutput : uint8_t { undecided, terminal, plain, sink };

// Everything the screen knows, in one place; the presenter's own state is
// presenter.cpp's. Main thread only, but for the cells and geometry, which
// a paint reads under the presenter's lock.
struct VideoState {
    TextScreen text;  // the one owner of the cells: the presenter only reads them
    VideoOutput output = VideoOutput::undecided;
    VideoTranscriptSink transcriptSink = nullptr;
    uint32_t ticks = 0;  // cell writes since the presenter last looked at its clock
    // Counts every change of the cells, so a caller can tell that nothing
    // has touched the screen since its last write.
    uint64_t cellChanges = 0;
    // A new geometry, applied under the presenter's lock (PresenterGuarded).
    int32_t pendingRows = 0;
    int32_t pendingColumns = 0;
};

VideoState video;

// Every cell write counts; every few calls the presenter looks at its
// coarse clock and paints when a frame is due.
constexpr uint32_t kTicksPerClockCheck = 16;

void PresenterTick()
{
    // The 16th counted write brings ticks to 16, sets it back to 0 and asks the presenter once;
    // the 15 before it cost only the increment.
    if (video.output == VideoOutput::terminal && ++video.ticks >= kTicksPerClockCheck) {
        video.ticks = 0;
        PresenterPaintIfDue();
    }
}

}  // namespace

// For operations that may change many cells in one call: asks the presenter at once instead of
// adding one tick, and restarts the count, since the clock has just been looked at.
void VideoPresentIfDue()
{
    if (PresenterActive()) {
        video.ticks = 0;
        PresenterPaintIfDue();
    }
}

namespace {

constexpr VideoCell kBlank{0x20, 0x07};
constexpr int32_t kDefaultRows = 25;
constexpr int32_t kDefaultColumns = 80;

bool OnScreen(int32_t row, int32_t column)
{
    return row >= 0 && row < video.text.rows && column >= 0 && column < video.text.columns;
}

VideoCell& CellAt(int32_t row, int32_t column)
{
    // The pitch is the current column count, not the maximum: at 80 columns, row 2, column 5 is
    // cell 165. Nothing is checked here, so callers test OnScreen or clip first; a negative row
    // would wrap to a huge index.
    return video.text.cells[static_cast<size_t>(row) * static_cast<size_t>(video.text.columns) +
                            static_cast<size_t>(column)];
}

void BlankScreen()
{
    ++video.cellChanges;
    std::fill_n(video.text.cells.begin(), video.text.rows * video.text.columns, kBlank);
}

void ApplyPendingGeometry()
{
    // The size comes first because BlankScreen fills rows x columns cells. Old contents cannot be
    // kept as they lie, since a new pitch would shear the rows.
    video.text.rows = video.pendingRows;
    video.text.columns = video.pendingColumns;
    BlankScreen();
    video.text.cursorRow = std::min(video.text.cursorRow, video.text.rows - 1);
    video.text.cursorColumn = std::min(video.text.cursorColumn, video.text.columns - 1);
}

void SetGeometry(int32_t rows, int32_t columns)
{
    video.pendingRows = std::clamp(rows, int32_t{1}, kVideoMaxRows);
    video.pendingColumns = std::clamp(columns, int32_t{1}, kVideoMaxColumns);
    // An unchanged size returns without blanking, so polling the geometry leaves the screen
    // intact; callers that need blank cells must blank them themselves.
    if (video.pendingRows == video.text.rows && video.pendingColumns == video.text.columns)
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
    video.text.cursorStart = 6;
    video.text.cursorEnd = 7;
    video.text.cursorRow = 0;
    video.text.cursorColumn = 0;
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
    // The plain path does no other blanking; the terminal path blanks again once its size is
    // known.
    BlankScreen();
    if (TerminalWanted())
        VideoAttachTerminal(1);
    else
        video.output = VideoOutput::plain;
}

inline void Ready()
{
    if (video.output == VideoOutput::undecided)
        DecideOutput();
}

}  // namespace

void VideoAttachTerminal(int fd)
{
    // The old presenter stops before the geometry changes, and the new one starts last, so it
    // begins on a blank screen of the final size. If the size cannot be read, 25 x 80 stands.
    PresenterStop();
    int32_t rows = kDefaultRows;
    int32_t columns = kDefaultColumns;
    TerminalSize(fd, rows, columns);
    SetGeometry(rows, columns);
    BlankWithModeThreeCursor();
    video.output = VideoOutput::terminal;
    video.ticks = 0;
    PresenterStart(fd, video.text);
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
        video.ticks = 0;
        PresenterHandOver();
    }
}

void VideoEndOfRun()
{
    if (PresenterActive())
        PresenterEndOfRun();
}

// Asks the terminal for its size on each call, so a resized window takes effect here, and a
// different size blanks the cells. A failed query keeps the current geometry.
VideoGeometry VideoReadGeometry()
{
    Ready();
    if (video.output == VideoOutput::terminal) {
        int32_t rows = video.text.rows;
        int32_t columns = video.text.columns;
        if (TerminalSize(PresenterFd(), rows, columns))
            SetGeometry(rows, columns);
    }
    return {video.text.rows, video.text.columns};
}

VideoCursorShape VideoReadCursorShape()
{
    Ready();
    return {video.text.cursorStart, video.text.cursorEnd};
}

void VideoSetCursorShape(uint8_t start, uint8_t end)
{
    Ready();
    video.text.cursorStart = start;
    video.text.cursorEnd = end;
    VideoPresentIfDue();
}

void VideoSetCursorPosition(int32_t row, int32_t column)
{
    Ready();
    // Out-of-range positions are pulled to the nearest edge, not refused. Moving the cursor does
    // not count as a cell change.
    video.text.cursorRow = std::clamp(row, int32_t{0}, video.text.rows - 1);
    video.text.cursorColumn = std::clamp(column, int32_t{0}, video.text.columns - 1);
    PresenterTick();
}

void VideoScrollUp(int32_t lines, uint8_t attribute, int32_t top, int32_t left, int32_t bottom,
                   int32_t right)
{
    Ready();
    ++video.cellChanges;
    top = std::max(top, int32_t{0});
    left = std::max(left, int32_t{0});
    bottom = std::min(bottom, video.text.rows - 1);
    right = std::min(right, video.text.columns - 1);
    if (top > bottom || left > right)
        return;
    const int32_t height = bottom - top + 1;
    // A count of zero, below zero or at least the height clears the whole window: the copy loop
    // below then does nothing and the fill starts at top.
    if (lines <= 0 || lines >= height)
        lines = height;
    const size_t width = static_cast<size_t>(right - left + 1);
    // Rows go from the top down, so each source row is read before it is overwritten. With rows 0
    // to 24 and one line, rows 0 to 23 take rows 1 to 24 and row 24 is filled.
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
    // Must precede the bounds test: settling the output may change the geometry. Writes off the
    // screen still count as a change and a tick.
    Ready();
    ++video.cellChanges;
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
    ++video.cellChanges;
    if (!OnScreen(row, column))
        return;
    // The run carries on into the following rows and is cut at the screen's end, without
    // scrolling. On 25 x 80, five characters at row 24, column 78 start at cell 1998 of 2000, so
    // two are written.
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(video.text.columns) +
                         static_cast<size_t>(column);
    const size_t end = static_cast<size_t>(video.text.rows) * static_cast<size_t>(video.text.columns);
    const size_t count = std::min(text.size(), end - start);
    VideoCell* cell = &video.text.cells[start];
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
    if (video.output != VideoOutput::plain && video.output != VideoOutput::sink)
        return;
    // Trailing spaces and NULs are dropped; the explicit length 2 keeps the NUL in the set. "ab"
    // with two spaces gives kept 1 and a text of 2 characters; a line of blanks alone gives npos
    // and goes out empty.
    const size_t kept = text.find_last_not_of(std::string_view(" \0", 2));
    std::string line = Cp437ToUtf8(text.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
    if (video.output == VideoOutput::sink) {
        video.transcriptSink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

uint64_t VideoCellChanges()
{
    // Compare for equality only: blanking and clipped writes raise it too. Reading it does not
    // settle the output, so the blanking by a first operation shows up as a later change.
    return video.cellChanges;
}

VideoCell VideoReadCell(int32_t row, int32_t column)
{
    Ready();
    // Off the screen gives {0, 0}, which differs from a blank cell's 0x20 and 0x07.
    return OnScreen(row, column) ? CellAt(row, column) : VideoCell{0, 0};
}

int32_t VideoCursorRow()
{
    Ready();
    return video.text.cursorRow;
}

int32_t VideoCursorColumn()
{
    Ready();
    return video.text.cursorColumn;
}

void VideoUseBuffer(int32_t rows, int32_t columns, VideoTranscriptSink sink)
{
    PresenterStop();
    // Setting the output here keeps Ready from looking for a terminal later. The blanking below is
    // needed because SetGeometry leaves the cells alone when the size is unchanged.
    video.output = sink != nullptr ? VideoOutput::sink : VideoOutput::plain;
    video.transcriptSink = sink;
    SetGeometry(rows, columns);
    BlankWithModeThreeCursor();
}

std::span<VideoCell> VideoStorage()
{
    // A live view: writes through it bypass the change count and the presenter's ticks.
    return video.text.cells;
}
