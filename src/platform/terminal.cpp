// The terminal presenter: shows the colour text screen on a terminal with
// ANSI/VT sequences. A front copy holds what the terminal shows; a paint sends
// only the cells that differ from it, then the cursor, in one write(2).
// The exit and signal paints use only what was prepared at start (glyphs,
// colour sequences, a worst-case output buffer) and write(2).

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "platform/textscreen.h"

bool presenterActive;
uint32_t presenterTicks;

namespace {

constexpr int64_t kFrameNanoseconds = 33'000'000;  // about 30 paints a second
constexpr size_t kMaxCells = static_cast<size_t>(kVideoMaxRows) * kVideoMaxColumns;
// A cell costs at most a cursor move (10 bytes), a colour (9) and a glyph (3).
constexpr size_t kMaxBytesPerCell = 24;
constexpr size_t kPaintBufferSize = kMaxCells * kMaxBytesPerCell + 4096;
constexpr std::array<int, 3> kPaintedSignals = {SIGINT, SIGTERM, SIGHUP};

struct Glyph {
    std::array<char, 4> bytes;
    uint8_t length;
};

struct Sgr {
    std::array<char, 12> bytes;
    uint8_t length;
};

int outputFd = -1;
std::array<VideoCell, kMaxCells> front;
bool frontValid;
bool scrolledIn;  // the terminal's old text was pushed into its scrollback
int32_t terminalRow = -1;  // where the terminal's cursor is; -1 unknown
int32_t terminalColumn = -1;
int terminalCursorVisible = -1;  // -1 unknown
int32_t shownCursorRow = -1;  // the hardware cursor as last sent
int32_t shownCursorColumn = -1;
bool exitShapeSet;
uint8_t exitShapeStart;
uint8_t exitShapeEnd;
int64_t lastPaint = INT64_MIN / 2;
bool hooksInstalled;
std::array<Glyph, 256> glyphs;
std::array<Sgr, 256> colours;
char paintBuffer[kPaintBufferSize];
size_t paintLength;

int64_t CoarseNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Put(const char* bytes, size_t length)
{
    std::memcpy(paintBuffer + paintLength, bytes, length);
    paintLength += length;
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
        paintBuffer[paintLength++] = digits[--count];
}

void PutCursorMove(int32_t row, int32_t column)
{
    Put("\x1b[");
    PutNumber(row + 1);
    Put(";");
    PutNumber(column + 1);
    Put("H");
}

void WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EAGAIN) {
            pollfd waiting{fd, POLLOUT, 0};
            if (poll(&waiting, 1, 1000) <= 0)
                return;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the terminal is gone: nothing to show on
        }
    }
}

// The PC's colour order (black, blue, green, cyan, red, magenta, brown,
// light grey) in the ANSI order (black, red, green, yellow, blue, ...).
constexpr std::array<int, 8> kAnsiOfPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

void PrepareTables()
{
    for (unsigned code = 0; code < 256; ++code) {
        const std::string_view utf8 = Cp437Utf8(static_cast<uint8_t>(code));
        Glyph& glyph = glyphs[code];
        glyph.length = static_cast<uint8_t>(std::min(utf8.size(), glyph.bytes.size()));
        std::memcpy(glyph.bytes.data(), utf8.data(), glyph.length);

        const int foreground = (code & 0x08 ? 90 : 30) + kAnsiOfPcColour[code & 0x07];
        const int background = (code & 0x80 ? 100 : 40) + kAnsiOfPcColour[(code >> 4) & 0x07];
        Sgr& sgr = colours[code];
        const int length = std::snprintf(sgr.bytes.data(), sgr.bytes.size(), "\x1b[%d;%dm",
                                         foreground, background);
        sgr.length = static_cast<uint8_t>(length);
    }
}

// Renders the pending changes into paintBuffer and writes them. Touches no
// heap and no stdio, so the signal handler may call it.
void PaintCore()
{
    if (outputFd < 0)
        return;
    paintLength = 0;
    const int32_t rows = textScreen.rows;
    const int32_t columns = textScreen.columns;
    if (!scrolledIn) {
        // Push what the terminal showed into its scrollback rather than
        // overwrite it: the screen then starts on fresh lines.
        PutCursorMove(rows - 1, 0);
        for (int32_t i = 0; i < rows; ++i)
            Put("\n");
        scrolledIn = true;
        terminalRow = -1;
    }
    int currentAttribute = -1;
    bool sentCells = false;
    for (int32_t row = 0; row < rows; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(columns);
        for (int32_t column = 0; column < columns; ++column) {
            const VideoCell cell = textScreen.cells[rowStart + static_cast<size_t>(column)];
            VideoCell& shown = front[rowStart + static_cast<size_t>(column)];
            if (frontValid && shown.character == cell.character && shown.attribute == cell.attribute)
                continue;
            if (row != terminalRow || column != terminalColumn)
                PutCursorMove(row, column);
            if (cell.attribute != currentAttribute) {
                const Sgr& sgr = colours[cell.attribute];
                Put(sgr.bytes.data(), sgr.length);
                currentAttribute = cell.attribute;
            }
            const Glyph& glyph = glyphs[cell.character];
            Put(glyph.bytes.data(), glyph.length);
            shown = cell;
            sentCells = true;
            terminalRow = row;
            // After the last column the terminal waits to wrap: place anew.
            terminalColumn = column + 1 < columns ? column + 1 : -1;
        }
    }
    frontValid = true;
    if (sentCells)
        Put("\x1b[0m");  // whatever writes next does so in the terminal's own colours
    // An unchanged cursor is not sent again: text written by others since
    // the last paint stays where they left the terminal's cursor.
    if (sentCells || shownCursorRow != textScreen.cursorRow ||
        shownCursorColumn != textScreen.cursorColumn) {
        PutCursorMove(textScreen.cursorRow, textScreen.cursorColumn);
        terminalRow = shownCursorRow = textScreen.cursorRow;
        terminalColumn = shownCursorColumn = textScreen.cursorColumn;
    }
    const int visible = (textScreen.cursorStart & 0x20) == 0 ? 1 : 0;
    if (visible != terminalCursorVisible) {
        Put(visible ? "\x1b[?25h" : "\x1b[?25l");
        terminalCursorVisible = visible;
    }
    if (paintLength > 0)
        WriteAll(outputFd, paintBuffer, paintLength);
}

class SignalHold {
public:
    SignalHold()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kPaintedSignals)
            sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalHold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    sigset_t saved_{};
};

void ApplyExitShape()
{
    if (exitShapeSet) {
        textScreen.cursorStart = exitShapeStart;
        textScreen.cursorEnd = exitShapeEnd;
    }
}

void PaintAtExit()
{
    if (!presenterActive)
        return;
    ApplyExitShape();
    PresenterPaint();
}

void PaintOnSignal(int signal)
{
    const int savedErrno = errno;
    // A signal sent to the process may land on any thread, and only the main
    // thread holds it back while it paints: hand it on to that thread, where
    // it waits until the paint is done.
    if (::gettid() != ::getpid()) {
        ::tgkill(::getpid(), ::getpid(), signal);
        errno = savedErrno;
        return;
    }
    if (presenterActive) {
        ApplyExitShape();
        PaintCore();
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // delivered with its usual effect once this handler returns
    errno = savedErrno;
}

void InstallHooks()
{
    if (hooksInstalled)
        return;
    hooksInstalled = true;
    std::atexit(PaintAtExit);
    for (int signal : kPaintedSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        // An ignored signal stays ignored; a handler of the program's own stays.
        if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction painting {};
        painting.sa_handler = PaintOnSignal;
        sigemptyset(&painting.sa_mask);
        for (int other : kPaintedSignals)
            sigaddset(&painting.sa_mask, other);
        sigaction(signal, &painting, nullptr);
    }
}

}  // namespace

void PresenterStart(int fd)
{
    SignalHold hold;
    PrepareTables();
    outputFd = fd;
    frontValid = false;
    scrolledIn = false;
    terminalRow = -1;
    terminalColumn = -1;
    terminalCursorVisible = -1;
    shownCursorRow = -1;
    shownCursorColumn = -1;
    exitShapeSet = false;
    lastPaint = INT64_MIN / 2;
    presenterTicks = 0;
    presenterActive = true;
    InstallHooks();
}

void PresenterStop()
{
    SignalHold hold;
    presenterActive = false;
    outputFd = -1;
}

int PresenterFd()
{
    return outputFd;
}

void PresenterPaint()
{
    if (!presenterActive)
        return;
    {
        SignalHold hold;
        PaintCore();
        lastPaint = CoarseNow();
        presenterTicks = 0;
    }
    // Text waiting in stdio (a fatal error's report, flushed at exit) comes
    // after the screen, at its cursor, as console text did on the PC; where
    // it leaves the terminal's cursor is then unknown.
    if (__fpending(stdout) > 0) {
        std::fflush(stdout);
        SignalHold hold;
        terminalRow = -1;
        terminalColumn = -1;
    }
}

void PresenterPaintIfDue()
{
    presenterTicks = 0;
    if (CoarseNow() - lastPaint >= kFrameNanoseconds)
        PresenterPaint();
}

void PresenterGuarded(void (*change)())
{
    SignalHold hold;
    change();
    frontValid = false;
}

void PresenterClearTerminal()
{
    if (!presenterActive)
        return;
    std::fflush(stdout);
    SignalHold hold;
    constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
    WriteAll(outputFd, kClear.data(), kClear.size());
    const size_t count = static_cast<size_t>(textScreen.rows) * static_cast<size_t>(textScreen.columns);
    std::copy_n(textScreen.cells.begin(), count, front.begin());
    frontValid = true;
    scrolledIn = true;
    terminalRow = shownCursorRow = 0;
    terminalColumn = shownCursorColumn = 0;
    terminalCursorVisible = 1;
}

void PresenterHandOver()
{
    SignalHold hold;
    terminalRow = -1;
    terminalColumn = -1;
}

void PresenterSetExitShape(uint8_t start, uint8_t end)
{
    exitShapeStart = start;
    exitShapeEnd = end;
    exitShapeSet = true;
}

bool StandardOutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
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

// Test support: a pseudo-terminal whose other side a detached reader drains.

namespace {

struct PtyReader {
    std::mutex lock;
    std::condition_variable arrived;
    std::string received;
    int master = -1;
};

constexpr std::string_view kOutputMark = "\x1b_video-test-mark\x1b\\";
std::shared_ptr<PtyReader> ptyReader;
int ptySlave = -1;

void ReadPty(std::shared_ptr<PtyReader> reader)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals are the main thread's
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(reader->master, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::lock_guard<std::mutex> guard(reader->lock);
        reader->received.append(chunk, static_cast<size_t>(got));
        reader->arrived.notify_all();
    }
    close(reader->master);
}

void ClosePty()
{
    if (ptySlave >= 0) {
        PresenterStop();
        close(ptySlave);  // the reader sees the end and closes its side
        ptySlave = -1;
    }
    ptyReader.reset();
}

}  // namespace

bool VideoTestAttachPseudoTerminal(int32_t rows, int32_t columns)
{
    ClosePty();
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return false;
    termios mode{};
    if (tcgetattr(slave, &mode) == 0) {
        cfmakeraw(&mode);  // the other side sees the bytes exactly as sent
        tcsetattr(slave, TCSANOW, &mode);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    auto reader = std::make_shared<PtyReader>();
    reader->master = master;
    std::thread(ReadPty, reader).detach();
    ptyReader = reader;
    ptySlave = slave;
    VideoAttachTerminal(slave);
    return true;
}

std::string VideoTestTakeTerminalOutput()
{
    if (!ptyReader || ptySlave < 0)
        return {};
    WriteAll(ptySlave, kOutputMark.data(), kOutputMark.size());
    std::unique_lock<std::mutex> guard(ptyReader->lock);
    size_t mark = std::string::npos;
    ptyReader->arrived.wait_for(guard, std::chrono::seconds(5), [&] {
        mark = ptyReader->received.find(kOutputMark);
        return mark != std::string::npos;
    });
    if (mark == std::string::npos)
        return {};
    std::string taken = ptyReader->received.substr(0, mark);
    ptyReader->received.erase(0, mark + kOutputMark.size());
    return taken;
}
