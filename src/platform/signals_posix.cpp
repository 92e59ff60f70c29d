// The presenter's signals on POSIX: the exit hook, and one thread that takes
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

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <cstdlib>
#include <thread>

#include "platform/files_system.h"
#include "platform/presenter.h"

namespace {

// Their usual end, with the screen handed back first. SIGPIPE sent from
// outside (kill) ends the run the same way; one raised by a write stays
// blocked in the writing thread, so the write fails with EPIPE instead.
constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// A stop and a continue; a resize.
constexpr std::array<int, 3> kScreenSignals = {SIGTSTP, SIGCONT, SIGWINCH};

bool hooksInstalled;
sigset_t taken;         // what the signal thread waits for
sigset_t savedMask;     // the calling thread's mask before the presenter started
bool maskSaved;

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
    if (maskSaved)
        pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
}

void Block()
{
    pthread_sigmask(SIG_BLOCK, &taken, &savedMask);
    maskSaved = true;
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
    pthread_atfork(nullptr, nullptr, RestoreMaskInChild);
    // Blocked in this thread before the thread starts, so it inherits the mask.
    Block();
    std::thread(TakeSignals).detach();
}

}  // namespace

void TerminalTakeSignals()
{
    if (!hooksInstalled)
        InstallHooks();
    else
        Block();
}

void TerminalReleaseSignals()
{
    if (!maskSaved)
        return;
    // A SIGPIPE that a failed write raised in this thread meanwhile is spent
    // (the write reported EPIPE); it must not end the process now.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&taken, SIGPIPE) == 1 && sigismember(&savedMask, SIGPIPE) == 0 &&
        sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    maskSaved = false;
}
