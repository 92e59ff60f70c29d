// The terminal on Linux: the screen as ANSI/VT sequences on a descriptor, its
// size, a clock, the standard output stream. A paint sends only the cells
// that differ from the front copy, then the cursor, in one write. The signals
// and the exit hook are in signals_linux.cpp.

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/presenter.h"
#include "platform/standard_output.h"
#include "platform/test_hooks.h"
#include "platform/write_all.h"

// Linux gives "would block" one number, so one test covers both names.
static_assert(EAGAIN == EWOULDBLOCK);

bool terminalOwnDescriptor = true;

namespace {

// A cell costs at most a cursor move (10 bytes), a colour (9) and a glyph (3).
constexpr size_t kMaxBytesPerCell = 24;
constexpr size_t kPaintBufferSize = kPresenterMaxCells * kMaxBytesPerCell + 4096;
// On the shared descriptor alone (when no descriptor of our own could be
// opened): how long a write waits on a terminal that takes nothing before it
// drops the rest. On our own descriptor a paint waits as long as the
// terminal holds it, as a blocking write would.
constexpr int kTerminalWaitMilliseconds = 1000;
// How often a write retries on a terminal that has taken nothing.
constexpr int kRetryMilliseconds = 5;
// How long the signal's thread waits on the terminal to take a give-back.
constexpr int kGiveBackWaitMilliseconds = 300;

struct Glyph {
    std::array<char, 4> bytes;
    uint8_t length;
};

struct Sgr {
    std::array<char, 12> bytes;
    uint8_t length;
};

// What the terminal on Linux knows beyond the presenter's state, in one
// place. The hand-back a signal handler writes is prepared whenever the
// screen's height changes (a crash must not format) and read through
// atomics alone.
struct AnsiTerminal {
    // A descriptor of our own on the same terminal, non-blocking, or -1; the
    // shared one keeps its blocking mode for everyone else. Opened at the
    // start, so the end needs no file name or allocation.
    std::atomic<int> own{-1};
    bool scrolledIn = false;  // the terminal's old text was pushed into its scrollback
    int32_t terminalRow = -1;  // where the terminal's cursor is; -1 unknown
    int32_t terminalColumn = -1;
    std::array<Glyph, 256> glyphs{};
    std::array<Sgr, 256> colours{};
    std::array<char, kPaintBufferSize> buffer{};
    size_t length = 0;

    std::array<char, 64> handBack{};
    std::atomic<size_t> handBackLength{0};
    std::atomic<int> handBackFd{-1};
    std::atomic<bool> handBackWanted{false};  // showing, not handed back, not stopped
    int32_t handBackRows = -1;
};

AnsiTerminal ansi;

void Put(const char* bytes, size_t length)
{
    std::memcpy(ansi.buffer.data() + ansi.length, bytes, length);
    ansi.length += length;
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
        ansi.buffer[ansi.length++] = digits[--count];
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
        Glyph& glyph = ansi.glyphs[code];
        glyph.length = static_cast<uint8_t>(std::min(utf8.size(), glyph.bytes.size()));
        std::memcpy(glyph.bytes.data(), utf8.data(), glyph.length);

        const int foreground = (code & 0x08 ? 90 : 30) + kAnsiOfPcColour[code & 0x07];
        const int background = (code & 0x80 ? 100 : 40) + kAnsiOfPcColour[(code >> 4) & 0x07];
        Sgr& sgr = ansi.colours[code];
        const int length = std::snprintf(sgr.bytes.data(), sgr.bytes.size(), "\x1b[%d;%dm",
                                         foreground, background);
        sgr.length = static_cast<uint8_t>(length);
    }
}

// A descriptor of our own on the terminal on fd, non-blocking, or -1.
int OpenNonBlocking(int fd)
{
    if (!terminalOwnDescriptor)
        return -1;
    std::array<char, 32> path{};
    const std::string_view prefix = "/proc/self/fd/";
    std::copy(prefix.begin(), prefix.end(), path.begin());
    std::to_chars(path.data() + prefix.size(), path.data() + path.size() - 1, fd);
    return open(path.data(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void CloseOwnDescriptor()
{
    const int own = ansi.own.exchange(-1);
    if (own >= 0)
        close(own);
}

// Writes all of bytes to the terminal, as long as it takes them (a terminal
// that takes nothing, Ctrl-S, holds the caller as a blocking write would);
// on failure the rest is dropped (the terminal is gone), and a failed write
// of standard output's terminal fails the run's output.
void Write(int fd, const char* bytes, std::size_t length)
{
    // A slow terminal wakes a blocked writer only once it has drained most of
    // what it holds (a pseudo-terminal: some 14 KB), so a blocking write sees
    // no progress for long spells while bytes flow. Writes that do not block,
    // retried every few milliseconds, see each byte taken.
    bool written = false;
    int error = 0;
    const int own = ansi.own.load();
    if (own < 0) {
        written = WriteAll(fd, bytes, length, kWriteAtPosition, kTerminalWaitMilliseconds);
        error = written ? 0 : errno;
        if (written)
            PresenterNoteTerminalTook();
    } else {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = write(own, bytes + done, length - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                PresenterNoteTerminalTook();
            } else if (n < 0 && errno == EAGAIN) {
                pollfd entry{own, POLLOUT, 0};
                poll(&entry, 1, kRetryMilliseconds);
            } else if (n == 0 || errno != EINTR) {
                error = n < 0 ? errno : 0;
                break;
            }
        }
        written = done == length;
    }
    // A terminal that is gone (hung up: EIO) fails the run's output, as a
    // failed write of the stream would; the tables are still written.
    if (!written && error != 0 && fd == STDOUT_FILENO)
        StandardOutputWriteFailed(error);
}

void Write(int fd, std::string_view bytes) { Write(fd, bytes.data(), bytes.size()); }

// Writes bytes without waiting on the terminal for more than
// waitMilliseconds in all (a stopped terminal takes nothing: the bytes are
// dropped), on our own descriptor. Without one, on the shared blocking one
// once poll says the terminal takes bytes (a stopped pseudo-terminal says it
// takes none): that write can still wait if the terminal stops, or has room
// for less than the bytes, between the poll and the write.
void WriteBounded(int fd, const char* bytes, std::size_t length, int waitMilliseconds)
{
    const int own = ansi.own.load();
    if (own >= 0) {
        WriteAll(own, bytes, length, kWriteAtPosition, waitMilliseconds);
        return;
    }
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, waitMilliseconds) > 0 && (entry.revents & POLLOUT) != 0)
        WriteAll(fd, bytes, length, kWriteAtPosition, waitMilliseconds);
}

// The terminal's cursor to the start of a new line below the screen's last
// row, so whatever comes next is written below the whole screen.
void PutHandBack(const PresenterState& p)
{
    Put("\x1b[0m");
    PutCursorMove(p.screen->rows - 1, 0);
    Put("\r\n");
    ansi.terminalRow = -1;
    ansi.terminalColumn = -1;
}

}  // namespace

void TerminalOpen(PresenterState& p)
{
    PrepareTables();
    CloseOwnDescriptor();
    ansi.own.store(OpenNonBlocking(p.fd));
    ansi.scrolledIn = false;
    ansi.terminalRow = -1;
    ansi.terminalColumn = -1;
    ansi.handBackRows = -1;
    if (!p.showing.load())
        TerminalTakeSignals();
}

void TerminalClose(PresenterState& p)
{
    (void)p;
    TerminalReleaseSignals();
    ansi.handBackWanted.store(false);
    ansi.handBackFd.store(-1);
    CloseOwnDescriptor();
}

void TerminalNoteState(PresenterState& p)
{
    AnsiTerminal& a = ansi;
    a.handBackWanted.store(p.active && p.fd >= 0 && !p.handedBack && !p.suspended);
    if (p.screen == nullptr || p.fd < 0 || p.screen->rows == a.handBackRows)
        return;
    a.handBackLength.store(0);
    // CAN first: a sequence cut off by the signal ends there, not in ours.
    const int length = std::snprintf(a.handBack.data(), a.handBack.size(), "\x18\x1b[0m\x1b[%d;1H\r\n\x1b[?25h",
                                     static_cast<int>(p.screen->rows));
    a.handBackRows = p.screen->rows;
    a.handBackFd.store(a.own.load() >= 0 ? a.own.load() : p.fd);
    a.handBackLength.store(length > 0 ? static_cast<size_t>(length) : 0);
}

void TerminalPaint(PresenterState& p, bool final)
{
    AnsiTerminal& a = ansi;
    TerminalNoteState(p);
    const TextScreen& screen = *p.screen;
    a.length = 0;
    const int32_t rows = screen.rows;
    const int32_t columns = screen.columns;
    if (!a.scrolledIn) {
        // Push what the terminal showed into its scrollback rather than
        // overwrite it: the screen then starts on fresh lines.
        PutCursorMove(rows - 1, 0);
        for (int32_t i = 0; i < rows; ++i)
            Put("\n");
        a.scrolledIn = true;
        a.terminalRow = -1;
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
            if (row != a.terminalRow || column != a.terminalColumn)
                PutCursorMove(row, column);
            if (cell.attribute != currentAttribute) {
                const Sgr& sgr = a.colours[cell.attribute];
                Put(sgr.bytes.data(), sgr.length);
                currentAttribute = cell.attribute;
            }
            const Glyph& glyph = a.glyphs[cell.character];
            Put(glyph.bytes.data(), glyph.length);
            shown = cell;
            sentCells = true;
            a.terminalRow = row;
            // After the last column the terminal waits to wrap: place anew.
            a.terminalColumn = column + 1 < columns ? column + 1 : -1;
        }
    }
    p.frontValid = true;
    if (sentCells)
        Put("\x1b[0m");  // whatever writes next does so in the terminal's own colours
    // An unchanged cursor is not sent again: text written by others since
    // the last paint stays where they left the terminal's cursor.
    if (sentCells || p.shownCursorRow != screen.cursorRow || p.shownCursorColumn != screen.cursorColumn) {
        PutCursorMove(screen.cursorRow, screen.cursorColumn);
        a.terminalRow = p.shownCursorRow = screen.cursorRow;
        a.terminalColumn = p.shownCursorColumn = screen.cursorColumn;
    }
    const int visible = PresenterCursorShown(p, final) ? 1 : 0;
    if (visible != p.cursorVisible) {
        Put(visible ? "\x1b[?25h" : "\x1b[?25l");
        p.cursorVisible = visible;
    }
    if (a.length > 0)
        Write(p.fd, a.buffer.data(), a.length);
}

void TerminalClear(PresenterState& p)
{
    Write(p.fd, "\x1b[0m\x1b[H\x1b[2J\x1b[?25h");
    const size_t count = static_cast<size_t>(p.screen->rows) * static_cast<size_t>(p.screen->columns);
    std::copy_n(p.screen->cells.begin(), count, p.front.begin());
    p.frontValid = true;
    ansi.scrolledIn = true;
    ansi.terminalRow = p.shownCursorRow = 0;
    ansi.terminalColumn = p.shownCursorColumn = 0;
    p.cursorVisible = 1;
}

void TerminalClearForRepaint(PresenterState& p)
{
    Write(p.fd, "\x1b[0m\x1b[H\x1b[2J");
    ansi.terminalRow = ansi.terminalColumn = -1;
}

void TerminalHandBack(PresenterState& p, bool bounded)
{
    ansi.length = 0;
    PutHandBack(p);
    if (!bounded) {
        Write(p.fd, ansi.buffer.data(), ansi.length);  // after the final paint, which showed the cursor
        return;
    }
    if (PresenterCursorShown(p, true))
        Put("\x1b[?25h");
    WriteBounded(p.fd, ansi.buffer.data(), ansi.length, kGiveBackWaitMilliseconds);
    p.cursorVisible = -1;
}

void TerminalHandBackWithoutLock()
{
    // The prepared hand-back cancels a sequence cut off in the middle first.
    const char* bytes = nullptr;
    size_t length = 0;
    int fd = -1;
    if (TerminalTakeHandBackForHandler(bytes, length, fd))
        WriteBounded(fd, bytes, length, kGiveBackWaitMilliseconds);
}

bool TerminalTakeHandBackForHandler(const char*& bytes, size_t& length, int& fd)
{
    AnsiTerminal& a = ansi;
    if (!a.handBackWanted.exchange(false))
        return false;
    bytes = a.handBack.data();
    length = a.handBackLength.load();
    fd = a.handBackFd.load();
    return length > 0 && fd >= 0;
}

void TerminalHandOver(PresenterState& p)
{
    (void)p;
    ansi.terminalRow = -1;
    ansi.terminalColumn = -1;
}

bool TerminalSize(int fd, int32_t& rows, int32_t& columns)
{
    winsize size{};
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

int64_t TerminalClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool TerminalFlushStandardOutput()
{
    if (__fpending(stdout) == 0)
        return false;
    std::fflush(stdout);
    return true;
}
