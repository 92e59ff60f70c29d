// The terminal presenter's system side on POSIX: raw output, the terminal's
// size, a clock, the standard output stream, the exit hook and the signals.
//
// Signals are blocked in the main thread while a presenter shows (threads
// started later inherit the mask) and taken by one thread with sigwait. So
// no handler ever interrupts a paint, nothing needs to be async-signal-safe,
// and a write that blocks on the terminal cannot hold a signal back: the
// thread ends the process within about a second whatever the main thread
// does.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/presenter.h"
#include "platform/write_all.h"

namespace {

// The signals the thread takes: their usual end, with the screen handed back
// first; a stop and a continue; a resize.
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 3> kScreenSignals = {SIGTSTP, SIGCONT, SIGWINCH};
// How long a paint waits on a terminal that takes nothing before it drops the rest.
constexpr int kTerminalWaitMilliseconds = 1000;

bool hooksInstalled;
sigset_t taken;      // what the signal thread waits for
sigset_t savedMask;  // the main thread's mask before the presenter started

bool IsDefault(int signal)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // An ignored signal stays ignored; a handler of the program's own stays.
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

// Delivers signal to this thread with its default action (end or stop).
void RaiseDefault(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void TakeSignals()
{
    for (;;) {
        int signal = 0;
        if (sigwait(&taken, &signal) != 0)
            continue;
        if (signal == SIGWINCH || signal == SIGCONT) {
            PresenterRequestRepaint();
        } else if (signal == SIGTSTP) {
            PresenterSuspend();
            RaiseDefault(SIGTSTP);  // returns when continued, or at once in an orphaned group
            PresenterResume();
        } else {
            PresenterEndOnSignal();
            RaiseDefault(signal);
            std::_Exit(128 + signal);  // not reached: the default action ends the process
        }
    }
}

void InstallHooks()
{
    hooksInstalled = true;
    std::atexit(PresenterPaintAtExit);
    sigemptyset(&taken);
    for (int signal : kEndingSignals)
        if (IsDefault(signal))
            sigaddset(&taken, signal);
    for (int signal : kScreenSignals)
        if (IsDefault(signal))
            sigaddset(&taken, signal);
    // Blocked in this thread before the thread starts, so it inherits the mask.
    sigset_t blocked = taken;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);
    std::thread(TakeSignals).detach();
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

void TerminalWriteBounded(int fd, const char* bytes, std::size_t length, int waitMilliseconds)
{
    // A descriptor of our own on the same terminal, non-blocking, so that a
    // terminal that takes nothing (Ctrl-S) cannot stop this thread; the
    // shared one keeps its blocking mode for everyone else.
    char name[256];
    int own = -1;
    if (ttyname_r(fd, name, sizeof name) == 0)
        own = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        WriteAll(own, bytes, length, kWriteAtPosition, waitMilliseconds);
        close(own);
        return;
    }
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, waitMilliseconds) > 0 && (entry.revents & POLLOUT) != 0)
        WriteAll(fd, bytes, length, kWriteAtPosition, waitMilliseconds);
}

bool TerminalFlushStandardOutput()
{
    if (__fpending(stdout) == 0)
        return false;
    std::fflush(stdout);
    return true;
}

void TerminalTakeSignals()
{
    if (!hooksInstalled) {
        InstallHooks();
        return;
    }
    sigset_t blocked = taken;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);
}

void TerminalReleaseSignals()
{
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}
