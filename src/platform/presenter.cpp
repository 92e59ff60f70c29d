// The terminal presenter: shows the colour text screen on a terminal with
// ANSI/VT sequences. A front copy holds what the terminal shows; a paint sends
// only the cells that differ from it, then the cursor, in one write.
// The exit and signal paints use only what was prepared at start (glyphs,
// colour sequences, a worst-case output buffer) and the system's write.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/presenter.h"

namespace {

constexpr int64_t kFrameNanoseconds = 33'000'000;  // about 30 paints a second
constexpr size_t kMaxCells = static_cast<size_t>(kVideoMaxRows) * kVideoMaxColumns;
// A cell costs at most a cursor move (10 bytes), a colour (9) and a glyph (3).
constexpr size_t kMaxBytesPerCell = 24;
constexpr size_t kPaintBufferSize = kMaxCells * kMaxBytesPerCell + 4096;

struct Glyph {
    std::array<char, 4> bytes;
    uint8_t length;
};

struct Sgr {
    std::array<char, 12> bytes;
    uint8_t length;
};

// Everything the presenter knows, in one place (termbox's model).
struct Presenter {
    const TextScreen* screen = nullptr;
    bool active = false;
    int fd = -1;
    std::array<VideoCell, kMaxCells> front{};
    bool frontValid = false;
    bool scrolledIn = false;  // the terminal's old text was pushed into its scrollback
    int32_t terminalRow = -1;  // where the terminal's cursor is; -1 unknown
    int32_t terminalColumn = -1;
    int terminalCursorVisible = -1;  // -1 unknown
    int32_t shownCursorRow = -1;  // the hardware cursor as last sent
    int32_t shownCursorColumn = -1;
    bool exitShapeSet = false;
    uint8_t exitShapeStart = 0;
    int64_t lastPaint = INT64_MIN / 2;
    std::array<Glyph, 256> glyphs{};
    std::array<Sgr, 256> colours{};
    std::array<char, kPaintBufferSize> buffer{};
    size_t length = 0;
};

Presenter presenter;

// Holds the painting signals back for one scope.
struct Hold {
    Hold() { TerminalHoldSignals(); }
    ~Hold() { TerminalReleaseSignals(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

void Put(const char* bytes, size_t length)
{
    std::memcpy(presenter.buffer.data() + presenter.length, bytes, length);
    presenter.length += length;
}

void Put(std::string_view text) { Put(text.data(), text.size()); }

void PutNumber(int32_t value)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        presenter.buffer[presenter.length++] = digits[--count];
}

void PutCursorMove(int32_t row, int32_t column)
{
    Put("\x1b[");
    PutNumber(row + 1);
    Put(";");
    PutNumber(column + 1);
    Put("H");
}

// The PC's colour order (black, blue, green, cyan, red, magenta, brown,
// light grey) in the ANSI order (black, red, green, yellow, blue, ...).
constexpr std::array<int, 8> kAnsiOfPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

void PrepareTables()
{
    for (unsigned code = 0; code < 256; ++code) {
        const std::string_view utf8 = Cp437Utf8(static_cast<uint8_t>(code));
        Glyph& glyph = presenter.glyphs[code];
        glyph.length = static_cast<uint8_t>(std::min(utf8.size(), glyph.bytes.size()));
        std::memcpy(glyph.bytes.data(), utf8.data(), glyph.length);

        const int foreground = (code & 0x08 ? 90 : 30) + kAnsiOfPcColour[code & 0x07];
        const int background = (code & 0x80 ? 100 : 40) + kAnsiOfPcColour[(code >> 4) & 0x07];
        Sgr& sgr = presenter.colours[code];
        const int length = std::snprintf(sgr.bytes.data(), sgr.bytes.size(), "\x1b[%d;%dm",
                                         foreground, background);
        sgr.length = static_cast<uint8_t>(length);
    }
}

// Renders the pending changes into the buffer and writes them; final paints
// show the cursor in its exit shape. Touches no heap and no stdio, so the
// signal hook may call it.
void PaintCore(bool final)
{
    Presenter& p = presenter;
    if (p.fd < 0 || p.screen == nullptr)
        return;
    const TextScreen& screen = *p.screen;
    p.length = 0;
    const int32_t rows = screen.rows;
    const int32_t columns = screen.columns;
    if (!p.scrolledIn) {
        // Push what the terminal showed into its scrollback rather than
        // overwrite it: the screen then starts on fresh lines.
        PutCursorMove(rows - 1, 0);
        for (int32_t i = 0; i < rows; ++i)
            Put("\n");
        p.scrolledIn = true;
        p.terminalRow = -1;
    }
    int currentAttribute = -1;
    bool sentCells = false;
    for (int32_t row = 0; row < rows; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(columns);
        for (int32_t column = 0; column < columns; ++column) {
            const VideoCell cell = screen.cells[rowStart + static_cast<size_t>(column)];
            VideoCell& shown = p.front[rowStart + static_cast<size_t>(column)];
            if (p.frontValid && shown.character == cell.character && shown.attribute == cell.attribute)
                continue;
            if (row != p.terminalRow || column != p.terminalColumn)
                PutCursorMove(row, column);
            if (cell.attribute != currentAttribute) {
                const Sgr& sgr = p.colours[cell.attribute];
                Put(sgr.bytes.data(), sgr.length);
                currentAttribute = cell.attribute;
            }
            const Glyph& glyph = p.glyphs[cell.character];
            Put(glyph.bytes.data(), glyph.length);
            shown = cell;
            sentCells = true;
            p.terminalRow = row;
            // After the last column the terminal waits to wrap: place anew.
            p.terminalColumn = column + 1 < columns ? column + 1 : -1;
        }
    }
    p.frontValid = true;
    if (sentCells)
        Put("\x1b[0m");  // whatever writes next does so in the terminal's own colours
    // An unchanged cursor is not sent again: text written by others since
    // the last paint stays where they left the terminal's cursor.
    if (sentCells || p.shownCursorRow != screen.cursorRow || p.shownCursorColumn != screen.cursorColumn) {
        PutCursorMove(screen.cursorRow, screen.cursorColumn);
        p.terminalRow = p.shownCursorRow = screen.cursorRow;
        p.terminalColumn = p.shownCursorColumn = screen.cursorColumn;
    }
    const uint8_t start = final && p.exitShapeSet ? p.exitShapeStart : screen.cursorStart;
    const int visible = (start & 0x20) == 0 ? 1 : 0;
    if (visible != p.terminalCursorVisible) {
        Put(visible ? "\x1b[?25h" : "\x1b[?25l");
        p.terminalCursorVisible = visible;
    }
    if (p.length > 0)
        TerminalWrite(p.fd, p.buffer.data(), p.length);
}

void Paint(bool final)
{
    if (!presenter.active)
        return;
    {
        Hold hold;
        PaintCore(final);
        presenter.lastPaint = TerminalClock();
    }
    // Text waiting in stdio (a fatal error's report, flushed at exit) is
    // sent after the screen, so it lands at the screen's cursor; where it
    // leaves the terminal's cursor is then unknown.
    if (TerminalFlushStandardOutput()) {
        Hold hold;
        presenter.terminalRow = -1;
        presenter.terminalColumn = -1;
    }
}

}  // namespace

void PresenterStart(int fd, const TextScreen& screen)
{
    Hold hold;
    PrepareTables();
    Presenter& p = presenter;
    p.screen = &screen;
    p.fd = fd;
    p.frontValid = false;
    p.scrolledIn = false;
    p.terminalRow = -1;
    p.terminalColumn = -1;
    p.terminalCursorVisible = -1;
    p.shownCursorRow = -1;
    p.shownCursorColumn = -1;
    p.exitShapeSet = false;
    p.lastPaint = INT64_MIN / 2;
    p.active = true;
    TerminalInstallHooks();
}

void PresenterStop()
{
    Hold hold;
    presenter.active = false;
    presenter.fd = -1;
}

bool PresenterActive()
{
    return presenter.active;
}

int PresenterFd()
{
    return presenter.fd;
}

void PresenterPaint()
{
    Paint(false);
}

void PresenterPaintIfDue()
{
    if (TerminalClock() - presenter.lastPaint >= kFrameNanoseconds)
        Paint(false);
}

void PresenterGuarded(void (*change)())
{
    Hold hold;
    change();
    presenter.frontValid = false;
}

void PresenterClearTerminal()
{
    Presenter& p = presenter;
    if (!p.active)
        return;
    TerminalFlushStandardOutput();
    Hold hold;
    constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
    TerminalWrite(p.fd, kClear.data(), kClear.size());
    const size_t count = static_cast<size_t>(p.screen->rows) * static_cast<size_t>(p.screen->columns);
    std::copy_n(p.screen->cells.begin(), count, p.front.begin());
    p.frontValid = true;
    p.scrolledIn = true;
    p.terminalRow = p.shownCursorRow = 0;
    p.terminalColumn = p.shownCursorColumn = 0;
    p.terminalCursorVisible = 1;
}

void PresenterHandOver()
{
    Hold hold;
    presenter.terminalRow = -1;
    presenter.terminalColumn = -1;
}

void PresenterSetExitShape(uint8_t start, uint8_t end)
{
    (void)end;  // a terminal shows the cursor or not; its shape stays the terminal's
    presenter.exitShapeStart = start;
    presenter.exitShapeSet = true;
}

void PresenterPaintAtExit()
{
    Paint(true);
}

void PresenterPaintOnSignal()
{
    if (presenter.active)
        PaintCore(true);
}
