// The screen test support on POSIX: a pseudo-terminal attached to the
// presenter, its output read back.
#include "support/video_test.h"

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/video.h"
#include "platform/write_all.h"

namespace {

// The other side of the pseudo-terminal, drained by a detached reader.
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

}  // namespace

bool VideoTestAttachPseudoTerminal(int32_t rows, int32_t columns)
{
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
    // Started with every signal held back, so that none lands on it before
    // its first line blocks them (a signal sent right after would otherwise
    // take its default action there, not go to the presenter's thread).
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(ReadPty, reader).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The presenter leaves the old pseudo-terminal before it is closed (its
    // reader then sees the end and closes the other side).
    VideoAttachTerminal(slave);
    if (ptySlave >= 0)
        close(ptySlave);
    ptyReader = reader;
    ptySlave = slave;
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

bool VideoTestHoldTerminalOutput(bool hold)
{
    return ptySlave >= 0 && tcflow(ptySlave, hold ? TCOOFF : TCOON) == 0;
}
