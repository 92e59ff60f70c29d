// The terminal presenter's system side on Linux: raw output, the terminal's
// size, a clock, the standard output stream. The signals and the exit hook
// are in signals_linux.cpp.

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/presenter.h"
#include "platform/standard_output.h"
#include "platform/write_all.h"

// Linux gives "would block" one number, so one test covers both names.
static_assert(EAGAIN == EWOULDBLOCK);

namespace {

// How long a paint waits on a terminal that takes nothing before it drops the rest.
constexpr int kTerminalWaitMilliseconds = 1000;
// How often a write retries on a terminal that has taken nothing.
constexpr int kRetryMilliseconds = 5;

// A descriptor of our own on the same terminal, non-blocking, or -1; the
// shared one keeps its blocking mode for everyone else. Formatted in place:
// this runs under the presenter's lock, where an allocation that fails
// could not hand the terminal back.
int OpenNonBlocking(int fd)
{
    std::array<char, 32> path{};
    const std::string_view prefix = "/proc/self/fd/";
    std::copy(prefix.begin(), prefix.end(), path.begin());
    std::to_chars(path.data() + prefix.size(), path.data() + path.size() - 1, fd);
    return open(path.data(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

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
    // A slow terminal wakes a blocked writer only once it has drained most of
    // what it holds (a pseudo-terminal: some 14 KB), so a blocking write sees
    // no progress for long spells while bytes flow. Writes that do not block,
    // retried every few milliseconds, see each byte taken.
    const int own = OpenNonBlocking(fd);
    bool written = false;
    int error = 0;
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
        close(own);
    }
    // A terminal that is gone (hung up: EIO) fails the run's output, as a
    // failed write of the stream would; the tables are still written.
    if (!written && error != 0 && fd == STDOUT_FILENO)
        StandardOutputWriteFailed(error);
}

void TerminalWriteBounded(int fd, const char* bytes, std::size_t length, int waitMilliseconds)
{
    // Non-blocking, so that a terminal that takes nothing (Ctrl-S) cannot
    // stop this thread.
    const int own = OpenNonBlocking(fd);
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
