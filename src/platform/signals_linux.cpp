// The presenter's signals on Linux: the exit hook, and one thread that takes
// the terminating, stop, continue and resize signals with sigwait.
//
// Why a thread with sigwait, not handlers: a handler that paints runs in
// whatever thread the signal lands on, in the middle of whatever that thread
// does. It needs every line it reaches to be async-signal-safe, a forward to
// the thread that owns the state, and the signals held back around every
// change of that state; and a signal held back while a write blocks on a
// stopped terminal waits as long as the write does, so the run cannot end.
// With the signals blocked in every thread and one thread waiting for them,
// the signal is just an event for ordinary code: that thread takes the
// presenter's lock like any other, waits on nothing for more than a bound,
// and ends the process itself when the main thread does not. (A self-pipe
// still needs a handler, and someone to read the pipe who is not stuck in
// the write: a thread again, with more parts.)

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/files_system.h"
#include "platform/presenter.h"

namespace {

// Their usual end, with the screen handed back first: every signal whose
// default ends the process and that can be waited for. SIGPIPE sent from
// outside (kill) ends the run the same way; one raised by a write stays
// blocked in the writing thread, so the write fails with EPIPE instead.
// SIGXFSZ is not here: the program ignores it, so a write past the file-size
// limit fails with EFBIG.
constexpr std::array<int, 12> kEndingSignals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1,
                                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};
// A stop and a continue; a resize.
constexpr std::array<int, 3> kScreenSignals = {SIGTSTP, SIGCONT, SIGWINCH};
// A fault in the program itself, raised in the thread that made it: no
// other thread can take it, so a handler gives the terminal back, then the
// signal's default action ends the process.
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the signal side knows, in one place. Apart from the presenter's
// state: it holds system types (sigset_t) the portable presenter cannot
// name, and it serves runs without a screen too (ProcessTakeEndingSignals).
// Changed only by the main thread, before the signal's thread starts or
// under the presenter's lock (start, stop); the signal's thread reads taken.
struct SignalState {
    bool hooksInstalled = false;  // the exit hook, handlers and thread, once per process
    sigset_t taken{};             // what the signal's thread waits for
    sigset_t savedMask{};         // the calling thread's mask before the presenter started
    bool maskSaved = false;
};

SignalState signals;

bool IsDefault(int signal)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    // An ignored signal stays ignored; a handler of the program's own stays.
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

// Async-signal-safe: a handler uses it too.
void SetDefaultAction(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

// Delivers signal to this thread with its default action (end or stop).
void RaiseDefault(int signal)
{
    SetDefaultAction(signal);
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
        if (sigwait(&signals.taken, &signal) != 0)
            continue;
        if (signal == SIGWINCH || signal == SIGCONT) {
            PresenterRequestRepaint();
        } else if (signal == SIGTSTP) {
            PresenterSuspend();
            RaiseDefault(SIGTSTP);  // returns when continued, or at once in an orphaned group
            PresenterResume();
        } else {
            PresenterEndOnSignal();
            TemporariesRemoveAll();
            RaiseDefault(signal);
            std::_Exit(128 + signal);  // not reached: the default action ends the process
        }
    }
}

// A forked child has no signal thread: it gets the mask from before the
// presenter started.
void RestoreMaskInChild()
{
    if (signals.maskSaved)
        pthread_sigmask(SIG_SETMASK, &signals.savedMask, nullptr);
}

void Block()
{
    pthread_sigmask(SIG_BLOCK, &signals.taken, &signals.savedMask);
    signals.maskSaved = true;
}

// How long a handler's hand-back waits on a terminal that takes nothing.
constexpr int kHandlerWaitMilliseconds = 300;

// With write() and poll() alone (async-signal-safe).
void WriteInHandler(int fd, const char* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, kHandlerWaitMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (entry.revents & POLLOUT) == 0)
            return;
        const ssize_t written = write(fd, bytes + done, length - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written == 0 || errno != EINTR)
            return;
    }
}

// Async-signal-safe: the hand-back bytes written once, then the signal again
// with its default action (delivered when this handler returns).
void GiveBackAndRaise(int signal)
{
    const int saved = errno;
    const char* bytes = nullptr;
    std::size_t length = 0;
    int fd = -1;
    if (TerminalTakeHandBackForHandler(bytes, length, fd))
        WriteInHandler(fd, bytes, length);
    SetDefaultAction(signal);
    raise(signal);
    errno = saved;
}

void InstallGiveBackHandler(int signal)
{
    struct sigaction action {};
    action.sa_handler = GiveBackAndRaise;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void InstallHooks()
{
    signals.hooksInstalled = true;
    std::atexit(PresenterEndOfRun);
    for (int signal : kCrashSignals)
        if (IsDefault(signal))
            InstallGiveBackHandler(signal);
    sigemptyset(&signals.taken);
    for (int signal : kEndingSignals)
        if (IsDefault(signal))
            sigaddset(&signals.taken, signal);
    sigset_t ending = signals.taken;
    for (int signal : kScreenSignals)
        if (IsDefault(signal))
            sigaddset(&signals.taken, signal);
    pthread_atfork(nullptr, nullptr, RestoreMaskInChild);
    // Blocked in this thread before the thread starts, so it inherits the mask.
    Block();
    try {
        std::thread(TakeSignals).detach();
    } catch (const std::system_error&) {
        // No thread to spare (a process limit, a full pids cgroup): the ending
        // signals get the crash signals' handler, which gives the terminal
        // back before the signal ends the process; a stop, a continue and a
        // resize keep their default (the screen is not repainted). SIGPIPE
        // stays held back, so a write into a closed pipe still fails with EPIPE.
        pthread_sigmask(SIG_SETMASK, &signals.savedMask, nullptr);
        signals.maskSaved = false;
        const bool pipeTaken = sigismember(&ending, SIGPIPE) == 1;
        sigemptyset(&signals.taken);
        for (int signal : kEndingSignals)
            if (signal != SIGPIPE && sigismember(&ending, signal) == 1)
                InstallGiveBackHandler(signal);
        if (pipeTaken) {
            sigaddset(&signals.taken, SIGPIPE);
            Block();
        }
    }
}

// No screen: nothing to hand back, no stop or resize to paint; SIGPIPE keeps
// its default, so a closed pipe still ends the run as it always has.
void TakeEndingSignalsOnly()
{
    for (;;) {
        int signal = 0;
        if (sigwait(&signals.taken, &signal) != 0)
            continue;
        TemporariesRemoveAll();
        RaiseDefault(signal);
        std::_Exit(128 + signal);  // not reached
    }
}

}  // namespace

void ProcessTakeEndingSignals()
{
    if (signals.hooksInstalled)
        return;
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals)
        if (signal != SIGPIPE && IsDefault(signal))
            sigaddset(&ending, signal);
    if (sigisemptyset(&ending))
        return;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    signals.taken = ending;
    try {
        std::thread(TakeEndingSignalsOnly).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the signals keep their default, as without this.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        sigemptyset(&signals.taken);
        return;
    }
    // Later threads inherit the mask; a child gets the one from before.
    signals.hooksInstalled = true;
    signals.savedMask = before;
    pthread_atfork(nullptr, nullptr, RestoreMaskInChild);
    signals.maskSaved = true;
}

void TerminalTakeSignals()
{
    if (!signals.hooksInstalled)
        InstallHooks();
    else if (!sigisemptyset(&signals.taken))
        Block();
}

void TerminalReleaseSignals()
{
    if (!signals.maskSaved)
        return;
    // A SIGPIPE that a failed write raised in this thread meanwhile is spent
    // (the write reported EPIPE); it must not end the process now.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&signals.taken, SIGPIPE) == 1 && sigismember(&signals.savedMask, SIGPIPE) == 0 &&
        sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &signals.savedMask, nullptr);
    signals.maskSaved = false;
}
