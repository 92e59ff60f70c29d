// The terminal presenter's system side on POSIX: raw output, the terminal's
// size, a clock, the standard output stream, the exit and signal hooks.

#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/presenter.h"
#include "platform/write_all.h"

namespace {

constexpr std::array<int, 3> kPaintedSignals = {SIGINT, SIGTERM, SIGHUP};
// How long a paint waits on a terminal that takes nothing before it drops the rest.
constexpr int kTerminalWaitMilliseconds = 1000;

bool hooksInstalled;
int holdDepth;
sigset_t heldMask;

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
    PresenterPaintOnSignal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // delivered with its usual effect once this handler returns
    errno = savedErrno;
}

}  // namespace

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

int64_t TerminalClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void TerminalWrite(int fd, const char* bytes, std::size_t length)
{
    WriteAll(fd, bytes, length, kWriteAtPosition, kTerminalWaitMilliseconds);
}

bool TerminalFlushStandardOutput()
{
    if (__fpending(stdout) == 0)
        return false;
    std::fflush(stdout);
    return true;
}

void TerminalInstallHooks()
{
    if (hooksInstalled)
        return;
    hooksInstalled = true;
    std::atexit(PresenterPaintAtExit);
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

void TerminalHoldSignals()
{
    if (holdDepth++ > 0)
        return;
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kPaintedSignals)
        sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &heldMask);
}

void TerminalReleaseSignals()
{
    if (--holdDepth == 0)
        pthread_sigmask(SIG_SETMASK, &heldMask, nullptr);
}
