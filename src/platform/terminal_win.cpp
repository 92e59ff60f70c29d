// The presenter on Windows: the screen goes into the console's own cells
// with WriteConsoleOutputW (the PC attribute byte is the console attribute,
// so cells go over unchanged), the cursor with SetConsoleCursorPosition and
// SetConsoleCursorInfo. No escape sequence is written: this works on every
// console (the old one without virtual-terminal mode, ConPTY, Wine), and the
// console's mode and code page are never changed.
//
// The screen is the console's visible window (srWindow), not its buffer,
// which may hold thousands of lines of scrollback. A front copy holds what
// the console shows; a paint sends the changed part of each row.
//
// Ctrl-C, Ctrl-Break and a closed window come on a thread of the system's
// (control_win.cpp): as on POSIX, the main thread makes the final paint at
// its next cell write, or this thread gives the cursor back.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/control_win.h"
#include "platform/cp437.h"
#include "platform/presenter.h"

namespace {

constexpr int64_t kFrameNanoseconds = 33'000'000;  // about 30 paints a second
constexpr size_t kMaxCells = static_cast<size_t>(kVideoMaxRows) * kVideoMaxColumns;
// A control event waits this long for the main thread's final paint, then
// at most for the lock.
constexpr auto kEndWait = std::chrono::milliseconds(400);
constexpr auto kLockWait = std::chrono::milliseconds(300);

enum EndState : int { kRunning, kEndAsked, kMainEnding, kMainEnded, kSignalEnding };

struct Presenter {
    const TextScreen* screen = nullptr;
    bool active = false;
    int fd = -1;
    HANDLE console = INVALID_HANDLE_VALUE;
    std::array<VideoCell, kMaxCells> front{};
    bool frontValid = false;
    bool placed = false;  // the console's old text was pushed into its scrollback
    SHORT top = 0;        // the window's origin in the buffer at the last paint
    SHORT left = 0;
    int32_t shownCursorRow = -1;
    int32_t shownCursorColumn = -1;
    int cursorVisible = -1;  // as last sent; -1 unknown
    CONSOLE_CURSOR_INFO originalCursor{};
    bool exitShapeSet = false;
    uint8_t exitShapeStart = 0;
    bool handedBack = false;
    int64_t lastPaint = INT64_MIN / 2;
    std::array<wchar_t, 256> glyphs{};
    std::vector<CHAR_INFO> row;
};

Presenter presenter;
std::mutex presenterLock;
using Hold = std::lock_guard<std::mutex>;
std::atomic<bool> showing;
std::atomic<int> endState{kRunning};
// For a control thread that cannot take the lock (the main thread stopped
// in the middle of a paint): where the cursor goes back, and how it shows.
// Each console call is whole, so no half-sent state stands in the way.
std::atomic<HANDLE> lastConsole{INVALID_HANDLE_VALUE};
std::atomic<int> handBackRow{-1};  // the buffer row of the screen's last row
std::atomic<bool> exitCursorShown{true};

HANDLE HandleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int64_t Clock()
{
    return static_cast<int64_t>(GetTickCount64()) * 1'000'000;
}

bool CursorShown(bool final)
{
    const uint8_t start =
        final && presenter.exitShapeSet ? presenter.exitShapeStart : presenter.screen->cursorStart;
    return (start & 0x20) == 0;
}

void ShowCursor(bool visible)
{
    Presenter& p = presenter;
    if (p.cursorVisible == (visible ? 1 : 0))
        return;
    CONSOLE_CURSOR_INFO info = p.originalCursor;
    if (info.dwSize == 0)
        info.dwSize = 25;
    info.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(p.console, &info);
    p.cursorVisible = visible ? 1 : 0;
}

// Pushes what the window showed into the scrollback, as line feeds at its
// foot would on a terminal: the screen then starts on fresh lines.
void Place(const CONSOLE_SCREEN_BUFFER_INFO& info)
{
    Presenter& p = presenter;
    const SHORT windowRows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    SetConsoleCursorPosition(p.console, COORD{0, info.srWindow.Bottom});
    const std::wstring feeds(static_cast<size_t>(windowRows), L'\n');
    DWORD written = 0;
    WriteConsoleW(p.console, feeds.data(), static_cast<DWORD>(feeds.size()), &written, nullptr);
    p.placed = true;
}

void PaintCore(bool final)
{
    Presenter& p = presenter;
    if (!p.active || p.screen == nullptr || p.handedBack)
        return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(p.console, &info))
        return;  // the console is gone
    if (!p.placed) {
        Place(info);
        if (!GetConsoleScreenBufferInfo(p.console, &info))
            return;
    }
    // Others' text may have moved the window: the screen follows it.
    if (info.srWindow.Top != p.top || info.srWindow.Left != p.left) {
        p.top = info.srWindow.Top;
        p.left = info.srWindow.Left;
        p.frontValid = false;
        p.shownCursorRow = -1;
    }
    handBackRow.store(p.top + std::max<int32_t>(p.screen->rows, 1) - 1);
    const TextScreen& screen = *p.screen;
    const int32_t rows = std::min<int32_t>(screen.rows, info.srWindow.Bottom - info.srWindow.Top + 1);
    const int32_t columns = screen.columns;
    bool sentCells = false;
    for (int32_t r = 0; r < rows; ++r) {
        const size_t rowStart = static_cast<size_t>(r) * static_cast<size_t>(columns);
        int32_t first = columns;
        int32_t last = -1;
        for (int32_t c = 0; c < columns; ++c) {
            const VideoCell cell = screen.cells[rowStart + static_cast<size_t>(c)];
            const VideoCell shown = p.front[rowStart + static_cast<size_t>(c)];
            if (p.frontValid && shown.character == cell.character && shown.attribute == cell.attribute)
                continue;
            first = std::min(first, c);
            last = c;
        }
        if (last < 0)
            continue;
        const auto width = static_cast<size_t>(last - first + 1);
        p.row.resize(width);
        for (size_t i = 0; i < width; ++i) {
            const VideoCell cell = screen.cells[rowStart + static_cast<size_t>(first) + i];
            p.row[i].Char.UnicodeChar = p.glyphs[cell.character];
            p.row[i].Attributes = cell.attribute;
            p.front[rowStart + static_cast<size_t>(first) + i] = cell;
        }
        SMALL_RECT target{static_cast<SHORT>(p.left + first), static_cast<SHORT>(p.top + r),
                          static_cast<SHORT>(p.left + last), static_cast<SHORT>(p.top + r)};
        WriteConsoleOutputW(p.console, p.row.data(), COORD{static_cast<SHORT>(width), 1}, COORD{0, 0}, &target);
        sentCells = true;
    }
    p.frontValid = true;
    // An unchanged cursor is not placed again: text written by others since
    // the last paint stays where they left the console's cursor.
    if (sentCells || p.shownCursorRow != screen.cursorRow || p.shownCursorColumn != screen.cursorColumn) {
        SetConsoleCursorPosition(p.console, COORD{static_cast<SHORT>(p.left + screen.cursorColumn),
                                                  static_cast<SHORT>(p.top + screen.cursorRow)});
        p.shownCursorRow = screen.cursorRow;
        p.shownCursorColumn = screen.cursorColumn;
    }
    ShowCursor(CursorShown(final));
}

void Paint(bool final)
{
    if (!presenter.active)
        return;
    // Text waiting in stdio belongs before the screen's change, where the
    // program wrote it.
    std::fflush(stdout);
    Hold hold(presenterLock);
    PaintCore(final);
    presenter.lastPaint = Clock();
}

// The console's cursor to the start of the line below the screen's last row.
void PutCursorBelow(HANDLE console, int lastRow)
{
    SetConsoleCursorPosition(console, COORD{0, static_cast<SHORT>(lastRow)});
    DWORD written = 0;
    WriteConsoleW(console, L"\n", 1, &written, nullptr);
}

// The caller holds the lock.
void HandBack()
{
    Presenter& p = presenter;
    PutCursorBelow(p.console, p.top + std::max<int32_t>(p.screen->rows, 1) - 1);
    ShowCursor(CursorShown(true));
    p.handedBack = true;
}

void EndOfRun()
{
    if (!presenter.active)
        return;
    Paint(true);
    std::fflush(stdout);
    Hold hold(presenterLock);
    if (!presenter.handedBack && presenter.placed)
        HandBack();
}

void ServeRequests()
{
    if (endState.load() == kRunning)
        return;
    int asked = kEndAsked;
    if (endState.compare_exchange_strong(asked, kMainEnding)) {
        EndOfRun();
        endState.store(kMainEnded);
    }
    // The control thread ends the process: paint nothing more until then.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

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

}  // namespace

bool TerminalSize(int fd, int32_t& rows, int32_t& columns)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return false;
    // The window, not the buffer: the buffer may hold thousands of lines of scrollback.
    const int32_t windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int32_t windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
    if (windowRows <= 0 || windowColumns <= 0)
        return false;
    rows = windowRows;
    columns = windowColumns;
    return true;
}

void PresenterStart(int fd, const TextScreen& screen)
{
    ConsoleControlInstall();
    Hold hold(presenterLock);
    Presenter& p = presenter;
    for (unsigned code = 0; code < 256; ++code) {
        const char32_t point = Cp437ToUnicode(static_cast<uint8_t>(code));
        p.glyphs[code] = point == 0 || point > 0xFFFF ? L' ' : static_cast<wchar_t>(point);
    }
    p.screen = &screen;
    p.fd = fd;
    p.console = HandleOf(fd);
    lastConsole.store(p.console);
    handBackRow.store(-1);
    p.frontValid = false;
    p.placed = false;
    p.top = p.left = 0;
    p.shownCursorRow = p.shownCursorColumn = -1;
    p.cursorVisible = -1;
    GetConsoleCursorInfo(p.console, &p.originalCursor);
    p.exitShapeSet = false;
    p.handedBack = false;
    p.lastPaint = INT64_MIN / 2;
    if (!p.active)
        std::atexit(PresenterEndOfRun);
    p.active = true;
    showing.store(true);
}

void PresenterStop()
{
    Hold hold(presenterLock);
    presenter.active = false;
    showing.store(false);
    presenter.fd = -1;
    presenter.console = INVALID_HANDLE_VALUE;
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
    if (Clock() - presenter.lastPaint >= kFrameNanoseconds)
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
    std::fflush(stdout);
    Hold hold(presenterLock);
    if (p.handedBack)
        return;
    // The cells are blank now: sending them all clears the window.
    p.frontValid = false;
    PaintCore(false);
}

void PresenterHandOver()
{
    // Others write at the console's cursor, which the paint has placed.
}

void PresenterSetExitShape(uint8_t start, uint8_t end)
{
    Hold hold(presenterLock);
    (void)end;  // the console's cursor keeps its own size
    presenter.exitShapeStart = start;
    presenter.exitShapeSet = true;
    exitCursorShown.store((start & 0x20) == 0);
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
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    while (endState.load() != kMainEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int asked = kEndAsked;
    if (!endState.compare_exchange_strong(asked, kSignalEnding))
        return;  // the main thread has ended the run, or is stuck doing it
    if (LockWithin(kLockWait)) {
        if (presenter.active && !presenter.handedBack && presenter.placed)
            HandBack();
        presenter.handedBack = true;
        presenterLock.unlock();
        return;
    }
    // The main thread holds the lock and does not let go (stopped in a
    // paint): the cursor goes back all the same; the process ends next.
    const HANDLE console = lastConsole.load();
    const int lastRow = handBackRow.load();
    if (console == INVALID_HANDLE_VALUE || lastRow < 0)
        return;
    PutCursorBelow(console, lastRow);
    CONSOLE_CURSOR_INFO cursor{};
    if (GetConsoleCursorInfo(console, &cursor)) {
        cursor.bVisible = exitCursorShown.load() ? TRUE : FALSE;
        SetConsoleCursorInfo(console, &cursor);
    }
}
