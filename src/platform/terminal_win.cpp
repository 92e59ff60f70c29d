// The terminal on Windows: the screen goes into the console's own cells
// with WriteConsoleOutputW (the PC attribute byte is the console attribute,
// so cells go over unchanged), the cursor with SetConsoleCursorPosition and
// SetConsoleCursorInfo. No escape sequence is written: this works on every
// console (the old one without virtual-terminal mode, ConPTY, Wine), and the
// console's mode and code page are never changed.
//
// The screen is the console's visible window (srWindow), not its buffer,
// which may hold thousands of lines of scrollback. A paint sends the changed
// part of each row against the presenter's front copy.
//
// Ctrl-C, Ctrl-Break and a closed window come on a thread of the system's
// (control_win.cpp) to the presenter's end of the run, as the signals do on
// Linux.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/control_win.h"
#include "platform/cp437.h"
#include "platform/presenter.h"

namespace {

// What the console terminal knows beyond the presenter's state, in one
// place. The atomics are for a control thread that cannot take the lock
// (the main thread stopped in the middle of a paint): where the cursor goes
// back, and how it shows. Each console call is whole, so no half-sent
// state stands in the way.
struct ConsoleTerminal {
    HANDLE console = INVALID_HANDLE_VALUE;
    bool exitHookInstalled = false;
    bool placed = false;  // the console's old text was pushed into its scrollback
    SHORT top = 0;        // the window's origin in the buffer at the last paint
    SHORT left = 0;
    CONSOLE_CURSOR_INFO originalCursor{};
    std::array<wchar_t, 256> glyphs{};
    std::vector<CHAR_INFO> row;

    std::atomic<HANDLE> lastConsole{INVALID_HANDLE_VALUE};
    std::atomic<int> handBackRow{-1};  // the buffer row of the screen's last row
    std::atomic<bool> exitCursorShown{true};
    std::atomic<bool> handBackWanted{false};
};

ConsoleTerminal terminal;

HANDLE HandleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

void ShowCursor(PresenterState& p, bool visible)
{
    if (p.cursorVisible == (visible ? 1 : 0))
        return;
    CONSOLE_CURSOR_INFO info = terminal.originalCursor;
    if (info.dwSize == 0)
        info.dwSize = 25;
    info.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(terminal.console, &info);
    p.cursorVisible = visible ? 1 : 0;
}

// Pushes what the window showed into the scrollback, as line feeds at its
// foot would on a terminal: the screen then starts on fresh lines.
void Place(const CONSOLE_SCREEN_BUFFER_INFO& info)
{
    const SHORT windowRows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    SetConsoleCursorPosition(terminal.console, COORD{0, info.srWindow.Bottom});
    const std::wstring feeds(static_cast<size_t>(windowRows), L'\n');
    DWORD written = 0;
    WriteConsoleW(terminal.console, feeds.data(), static_cast<DWORD>(feeds.size()), &written, nullptr);
    terminal.placed = true;
}

// The buffer row of the screen's last row, in the window as last painted.
int LastRow(const PresenterState& p)
{
    return terminal.top + std::max<int32_t>(p.screen->rows, 1) - 1;
}

// The console's cursor to the start of the line below the screen's last row.
void PutCursorBelow(HANDLE console, int lastRow)
{
    SetConsoleCursorPosition(console, COORD{0, static_cast<SHORT>(lastRow)});
    DWORD written = 0;
    WriteConsoleW(console, L"\n", 1, &written, nullptr);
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

int64_t TerminalClock()
{
    return static_cast<int64_t>(GetTickCount64()) * 1'000'000;
}

void TerminalOpen(PresenterState& p)
{
    ConsoleControlInstall();
    ConsoleTerminal& t = terminal;
    for (unsigned code = 0; code < 256; ++code) {
        const char32_t point = Cp437ToUnicode(static_cast<uint8_t>(code));
        t.glyphs[code] = point == 0 || point > 0xFFFF ? L' ' : static_cast<wchar_t>(point);
    }
    t.console = HandleOf(p.fd);
    t.lastConsole.store(t.console);
    t.handBackRow.store(-1);
    t.placed = false;
    t.top = t.left = 0;
    GetConsoleCursorInfo(t.console, &t.originalCursor);
    if (!t.exitHookInstalled)
        std::atexit(PresenterEndOfRun);
    t.exitHookInstalled = true;
}

void TerminalClose(PresenterState& p)
{
    (void)p;
    terminal.console = INVALID_HANDLE_VALUE;
}

void TerminalNoteState(PresenterState& p)
{
    ConsoleTerminal& t = terminal;
    t.exitCursorShown.store(!p.exitShapeSet || (p.exitShapeStart & 0x20) == 0);
    t.handBackWanted.store(p.active && !p.handedBack);
}

void TerminalPaint(PresenterState& p, bool final)
{
    ConsoleTerminal& t = terminal;
    // Text waiting in stdio belongs before the screen's change, where the
    // program wrote it.
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(t.console, &info))
        return;  // the console is gone
    if (!t.placed) {
        Place(info);
        if (!GetConsoleScreenBufferInfo(t.console, &info))
            return;
    }
    // Others' text may have moved the window: the screen follows it.
    if (info.srWindow.Top != t.top || info.srWindow.Left != t.left) {
        t.top = info.srWindow.Top;
        t.left = info.srWindow.Left;
        p.frontValid = false;
        p.shownCursorRow = -1;
    }
    t.handBackRow.store(LastRow(p));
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
        t.row.resize(width);
        for (size_t i = 0; i < width; ++i) {
            const VideoCell cell = screen.cells[rowStart + static_cast<size_t>(first) + i];
            t.row[i].Char.UnicodeChar = t.glyphs[cell.character];
            t.row[i].Attributes = cell.attribute;
            p.front[rowStart + static_cast<size_t>(first) + i] = cell;
        }
        SMALL_RECT target{static_cast<SHORT>(t.left + first), static_cast<SHORT>(t.top + r),
                          static_cast<SHORT>(t.left + last), static_cast<SHORT>(t.top + r)};
        WriteConsoleOutputW(t.console, t.row.data(), COORD{static_cast<SHORT>(width), 1}, COORD{0, 0}, &target);
        PresenterNoteTerminalTook();  // an ending control event waits while rows go out
        sentCells = true;
    }
    p.frontValid = true;
    // An unchanged cursor is not placed again: text written by others since
    // the last paint stays where they left the console's cursor.
    if (sentCells || p.shownCursorRow != screen.cursorRow || p.shownCursorColumn != screen.cursorColumn) {
        SetConsoleCursorPosition(t.console, COORD{static_cast<SHORT>(t.left + screen.cursorColumn),
                                                  static_cast<SHORT>(t.top + screen.cursorRow)});
        p.shownCursorRow = screen.cursorRow;
        p.shownCursorColumn = screen.cursorColumn;
    }
    ShowCursor(p, PresenterCursorShown(p, final));
}

void TerminalClear(PresenterState& p)
{
    // The cells are blank now: sending them all clears the window.
    p.frontValid = false;
    TerminalPaint(p, false);
}

void TerminalClearForRepaint(PresenterState& p)
{
    // No console event asks for a repaint: the next paint sends every cell.
    (void)p;
}

void TerminalHandBack(PresenterState& p, bool bounded)
{
    // Text the program left in stdio goes before the hand-back; never on the
    // control thread (bounded), where the stdio lock may be held for good by
    // a thread stopped mid-write. Each console call is whole and waits on no
    // reader, so the rest is the same either way.
    if (!bounded)
        std::fflush(stdout);
    if (!terminal.placed)
        return;
    PutCursorBelow(terminal.console, LastRow(p));
    ShowCursor(p, PresenterCursorShown(p, true));
}

void TerminalHandBackWithoutLock()
{
    // The main thread holds the lock and does not let go (stopped in a
    // paint): the cursor goes back all the same; the process ends next.
    ConsoleTerminal& t = terminal;
    const HANDLE console = t.lastConsole.load();
    const int lastRow = t.handBackRow.load();
    if (!t.handBackWanted.exchange(false) || console == INVALID_HANDLE_VALUE || lastRow < 0)
        return;
    PutCursorBelow(console, lastRow);
    CONSOLE_CURSOR_INFO cursor{};
    if (GetConsoleCursorInfo(console, &cursor)) {
        cursor.bVisible = t.exitCursorShown.load() ? TRUE : FALSE;
        SetConsoleCursorInfo(console, &cursor);
    }
}

void TerminalHandOver(PresenterState& p)
{
    // Others write at the console's cursor, which the paint has placed.
    (void)p;
}

bool TerminalFlushStandardOutput()
{
    // Flushed before each paint (above): nothing moves the console's cursor after it.
    return false;
}
