// The terminal presenter's system side on Windows: the console in its
// virtual-terminal mode, which takes the same escape sequences as a POSIX
// terminal. Standard output counts as a terminal only when it is a console
// that accepts ENABLE_VIRTUAL_TERMINAL_PROCESSING (an old console does not);
// the output code page is then UTF-8. Both are given back at exit. Ctrl-C,
// Ctrl-Break and closing the console window end the process through
// SetConsoleCtrlHandler after the final paint.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/presenter.h"

namespace {

// How console programs end on Ctrl-C, Ctrl-Break and a closed window when
// they leave those events to the system.
constexpr DWORD kControlExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

bool consoleChecked;
bool consoleIsTerminal;
HANDLE consoleOutput = INVALID_HANDLE_VALUE;
DWORD originalMode;
UINT originalCodePage;

bool hooksInstalled;

void RestoreConsole()
{
    if (!consoleIsTerminal)
        return;
    SetConsoleMode(consoleOutput, originalMode);
    if (originalCodePage != 0)
        SetConsoleOutputCP(originalCodePage);
}

// Runs on a thread of its own, as a POSIX signal thread does: the main
// thread ends the run at its next cell write, or this one gives the cursor
// back; then the console is given back and the process ends as console
// programs do on these events.
BOOL WINAPI EndOnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    PresenterEndOnSignal();
    RestoreConsole();
    ExitProcess(kControlExitStatus);
}

HANDLE HandleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool StandardOutputIsTerminal()
{
    if (consoleChecked)
        return consoleIsTerminal;
    consoleChecked = true;
    consoleOutput = HandleOf(1);
    DWORD mode = 0;
    if (consoleOutput == INVALID_HANDLE_VALUE || !GetConsoleMode(consoleOutput, &mode))
        return false;  // redirected to a file or pipe
    if (!SetConsoleMode(consoleOutput, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;  // a console without virtual-terminal sequences
    originalMode = mode;
    originalCodePage = GetConsoleOutputCP();
    if (originalCodePage == CP_UTF8)
        originalCodePage = 0;
    else
        SetConsoleOutputCP(CP_UTF8);
    consoleIsTerminal = true;
    // Registered before the exit paint, so it runs after it.
    std::atexit(RestoreConsole);
    return true;
}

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

void TerminalWrite(int fd, const char* bytes, std::size_t length)
{
    // Straight to the handle: the descriptor's text mode would turn the
    // sequences' line feeds into CR LF.
    const HANDLE handle = HandleOf(fd);
    while (length > 0 && handle != INVALID_HANDLE_VALUE) {
        const DWORD want = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes, want, &written, nullptr) || written == 0)
            return;  // the console is gone
        bytes += written;
        length -= written;
    }
}

bool TerminalFlushStandardOutput()
{
    // The C run-time does not tell whether its stream holds text: flush, and
    // say there may have been some, so the next paint places its cursor anew.
    std::fflush(stdout);
    return true;
}

void TerminalWriteBounded(int fd, const char* bytes, std::size_t length, int /*waitMilliseconds*/)
{
    // A console takes its bytes at once; no stopped terminal holds it up.
    TerminalWrite(fd, bytes, length);
}

void TerminalTakeSignals()
{
    if (hooksInstalled)
        return;
    hooksInstalled = true;
    std::atexit(PresenterPaintAtExit);
    SetConsoleCtrlHandler(EndOnControl, TRUE);
}

void TerminalReleaseSignals() {}
