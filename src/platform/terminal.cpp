// The terminal presenter's system side on POSIX: raw output, the terminal's
// size, a clock, the standard output stream. The signals and the exit hook
// are in signals_posix.cpp.

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/presenter.h"
#include "platform/write_all.h"

namespace {

// How long a paint waits on a terminal that takes nothing before it drops the rest.
constexpr int kTerminalWaitMilliseconds = 1000;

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
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
