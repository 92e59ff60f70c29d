// The terminal presenter: shows the colour text screen on a terminal with
// ANSI/VT sequences. A front copy holds what the terminal shows; a paint sends
// only the cells that differ from it, then the cursor, in one write.
//
// Signals: the system's side takes them on a thread of its own, so nothing
// here needs to be async-signal-safe, but for PresenterTakeHandBackForHandler
// (a crash, or no thread for the signals), which reads only atomics and
// bytes prepared beforehand.
// Only the main thread paints cells: it owns them, and it notices a request
// (end, repaint) at its next cell write. The signal thread touches only the
// presenter's own state, under the lock, and never blocks on the terminal:
// when the main thread does not end the run in time (stuck in a write to a
// stopped terminal, or writing no cells), it gives the cursor back if the
// terminal takes it at once, and the process ends anyway.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/cp437.h"
#include "platform/presenter.h"

namespace {

constexpr int64_t kFrameNanoseconds = 33'000'000;  // about 30 paints a second
constexpr size_t kMaxCells = static_cast<size_t>(kVideoMaxRows) * kVideoMaxColumns;
// A cell costs at most a cursor move (10 bytes), a colour (9) and a glyph (3).
constexpr size_t kMaxBytesPerCell = 24;
constexpr size_t kPaintBufferSize = kMaxCells * kMaxBytesPerCell + 4096;
// A terminating signal waits for the main thread's final paint as long as
// the terminal keeps taking bytes, and this long once it takes none; then at
// most for the lock, then for the terminal: about a second in all.
constexpr int64_t kEndWaitNanoseconds = 400'000'000;
constexpr auto kLockWait = std::chrono::milliseconds(300);
constexpr int kGiveBackWaitMilliseconds = 300;

// How a terminating signal's end goes.
enum EndState : int { kRunning, kEndAsked, kMainEnding, kMainEnded, kSignalEnding };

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
    bool handedBack = false;  // the run has ended: nothing more is painted
    bool suspended = false;   // stopped (Ctrl-Z): the terminal is the shell's
    int64_t lastPaint = INT64_MIN / 2;
    std::array<Glyph, 256> glyphs{};
    std::array<Sgr, 256> colours{};
    std::array<char, kPaintBufferSize> buffer{};
    size_t length = 0;
};

Presenter presenter;

// The hand-back a signal handler writes: prepared whenever the screen's
// height changes (a crash must not format), read through atomics alone.
struct HandlerHandBack {
    std::array<char, 64> bytes{};
    std::atomic<size_t> length{0};
    std::atomic<int> fd{-1};
    std::atomic<bool> wanted{false};  // showing, not handed back, not stopped
    int32_t rows = -1;
};
HandlerHandBack handlerHandBack;

// Held by whoever writes to the terminal or changes the state above.
std::mutex presenterLock;
using Hold = std::lock_guard<std::mutex>;
std::atomic<bool> repaintWanted;
std::atomic<bool> showing;  // presenter.active, for the signal thread
std::atomic<int> endState{kRunning};
// When the terminal last took bytes of a write (where the system says).
std::atomic<int64_t> lastTaken{INT64_MIN / 2};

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
// show the cursor in its exit shape. The caller holds the lock.
bool CursorShown(bool final)
{
    const uint8_t start =
        final && presenter.exitShapeSet ? presenter.exitShapeStart : presenter.screen->cursorStart;
    return (start & 0x20) == 0;
}

// The terminal's cursor to the start of a new line below the screen's last
// row, so whatever comes next is written below the whole screen.
void PutHandBack()
{
    Put("\x1b[0m");
    PutCursorMove(presenter.screen->rows - 1, 0);
    Put("\r\n");
    presenter.terminalRow = -1;
    presenter.terminalColumn = -1;
}

// The caller holds the lock.
void PrepareHandlerHandBack()
{
    Presenter& p = presenter;
    HandlerHandBack& h = handlerHandBack;
    h.wanted.store(p.active && p.fd >= 0 && !p.handedBack && !p.suspended);
    if (p.screen == nullptr || p.screen->rows == h.rows)
        return;
    h.length.store(0);
    // CAN first: a sequence cut off by the signal ends there, not in ours.
    const int length = std::snprintf(h.bytes.data(), h.bytes.size(), "\x18\x1b[0m\x1b[%d;1H\r\n\x1b[?25h",
                                     static_cast<int>(p.screen->rows));
    h.rows = p.screen->rows;
    h.fd.store(p.fd);
    h.length.store(length > 0 ? static_cast<size_t>(length) : 0);
}

void PaintCore(bool final)
{
    Presenter& p = presenter;
    PrepareHandlerHandBack();
    if (p.fd < 0 || p.screen == nullptr || p.handedBack || p.suspended)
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
    const int visible = CursorShown(final) ? 1 : 0;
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
        Hold hold(presenterLock);
        PaintCore(final);
        presenter.lastPaint = TerminalClock();
    }
    // Text waiting in stdio (a fatal error's report, flushed at exit) is
    // sent after the screen, so it lands at the screen's cursor; where it
    // leaves the terminal's cursor is then unknown.
    if (TerminalFlushStandardOutput()) {
        Hold hold(presenterLock);
        presenter.terminalRow = -1;
        presenter.terminalColumn = -1;
    }
}

void EndOfRun()
{
    if (!presenter.active)
        return;
    Paint(true);
    Hold hold(presenterLock);
    Presenter& p = presenter;
    if (p.handedBack || p.fd < 0)
        return;
    p.length = 0;
    PutHandBack();
    TerminalWrite(p.fd, p.buffer.data(), p.length);
    p.handedBack = true;
    PrepareHandlerHandBack();
}

// The main thread's side of the requests from the signal thread.
void ServeRequests()
{
    if (endState.load() != kRunning) {
        int asked = kEndAsked;
        if (endState.compare_exchange_strong(asked, kMainEnding)) {
            EndOfRun();
            endState.store(kMainEnded);
        }
        // The signal thread ends the process: paint nothing more until then.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (repaintWanted.exchange(false)) {
        Hold hold(presenterLock);
        Presenter& p = presenter;
        if (!p.active || p.handedBack || p.suspended)
            return;
        // Whatever the terminal shows now (its own text, rows pulled in from
        // its scrollback by a resize) is cleared; the screen is sent whole.
        constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J";
        TerminalWrite(p.fd, kClear.data(), kClear.size());
        p.frontValid = false;
        p.terminalRow = p.terminalColumn = -1;
        p.shownCursorRow = p.shownCursorColumn = -1;
        p.terminalCursorVisible = -1;
        p.lastPaint = INT64_MIN / 2;
    }
}

// Takes the lock unless another thread keeps it that long. Polled: a plain
// mutex, whose every use the thread checkers follow.
bool LockWithin(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!presenterLock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Where the main thread does not end the run: the cursor alone, if the
// terminal takes it at once. The caller holds the lock.
void GiveCursorBack()
{
    Presenter& p = presenter;
    if (!p.active || p.handedBack || p.fd < 0)
        return;
    p.length = 0;
    PutHandBack();
    if (CursorShown(true))
        Put("\x1b[?25h");
    TerminalWriteBounded(p.fd, p.buffer.data(), p.length, kGiveBackWaitMilliseconds);
    p.terminalCursorVisible = -1;
}

}  // namespace

void PresenterStart(int fd, const TextScreen& screen)
{
    Hold hold(presenterLock);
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
    p.handedBack = false;
    p.suspended = false;
    p.lastPaint = INT64_MIN / 2;
    repaintWanted.store(false);
    handlerHandBack.rows = -1;
    p.active = true;
    PrepareHandlerHandBack();
    if (!showing.load())
        TerminalTakeSignals();
    showing.store(true);
}

void PresenterStop()
{
    Hold hold(presenterLock);
    if (presenter.active)
        TerminalReleaseSignals();
    presenter.active = false;
    showing.store(false);
    presenter.fd = -1;
    handlerHandBack.wanted.store(false);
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
    ServeRequests();
    Paint(false);
}

void PresenterPaintIfDue()
{
    ServeRequests();
    if (TerminalClock() - presenter.lastPaint >= kFrameNanoseconds)
        Paint(false);
}

void PresenterGuarded(void (*change)())
{
    Hold hold(presenterLock);
    change();
    presenter.frontValid = false;
}

void PresenterClearTerminal()
{
    Presenter& p = presenter;
    if (!p.active)
        return;
    TerminalFlushStandardOutput();
    Hold hold(presenterLock);
    if (p.handedBack || p.suspended)
        return;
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
    Hold hold(presenterLock);
    presenter.terminalRow = -1;
    presenter.terminalColumn = -1;
}

void PresenterSetExitShape(uint8_t start, uint8_t end)
{
    Hold hold(presenterLock);
    (void)end;  // a terminal shows the cursor or not; its shape stays the terminal's
    presenter.exitShapeStart = start;
    presenter.exitShapeSet = true;
}

void PresenterEndOfRun()
{
    EndOfRun();
}

void PresenterEndOnSignal()
{
    if (!showing.load())
        return;
    endState.store(kEndAsked);
    // Polled, not waited for on a condition variable: nothing here may be
    // torn down by an exit in the main thread while this thread waits. A
    // slow terminal still taking a paint is waited for (its paint, then the
    // final one, end whole); one that takes nothing for the bound is not.
    const int64_t asked = TerminalClock();
    while (endState.load() != kMainEnded &&
           TerminalClock() - std::max(asked, lastTaken.load()) < kEndWaitNanoseconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int expected = kEndAsked;
    const bool mainEnding = !endState.compare_exchange_strong(expected, kSignalEnding);
    if (endState.load() == kMainEnded)
        return;
    if (!mainEnding && LockWithin(kLockWait)) {
        GiveCursorBack();
        presenter.handedBack = true;
        PrepareHandlerHandBack();
        presenterLock.unlock();
        return;
    }
    // A paint is stuck on a terminal that takes nothing, perhaps in the
    // middle of an escape sequence: the prepared hand-back (which cancels
    // that sequence first) goes out if the terminal takes it at once.
    const char* bytes = nullptr;
    size_t length = 0;
    int fd = -1;
    if (PresenterTakeHandBackForHandler(bytes, length, fd))
        TerminalWriteBounded(fd, bytes, length, kGiveBackWaitMilliseconds);
}

bool PresenterTakeHandBackForHandler(const char*& bytes, size_t& length, int& fd)
{
    HandlerHandBack& h = handlerHandBack;
    if (!h.wanted.exchange(false))
        return false;
    bytes = h.bytes.data();
    length = h.length.load();
    fd = h.fd.load();
    return length > 0;
}

void PresenterNoteTerminalTook()
{
    lastTaken.store(TerminalClock());
}

void PresenterSuspend()
{
    // The lock stays held while the process is stopped, so the main thread
    // paints nothing between the give-back and the stop.
    if (!LockWithin(kLockWait))
        return;
    GiveCursorBack();
    presenter.suspended = true;
    PrepareHandlerHandBack();
}

void PresenterResume()
{
    if (!presenter.suspended)
        return;
    presenter.suspended = false;
    PrepareHandlerHandBack();
    presenterLock.unlock();
    PresenterRequestRepaint();
}

void PresenterRequestRepaint()
{
    repaintWanted.store(true);
}
