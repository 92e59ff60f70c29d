// The presenter, the same on every system: its state, the pacing of paints,
// the end of the run, and the hand-over between the main thread and the
// thread that takes the signals (or, on Windows, the control events). The
// drawing is each system's terminal's (presenter.h).
//
// Only the main thread paints cells: it owns them, and it notices a request
// (end, repaint) at its next cell write. The signal's thread touches only
// the presenter's own state, under the lock, and never blocks on the
// terminal: when the main thread does not end the run in time (stuck in a
// write to a stopped terminal, or writing no cells), it gives the cursor
// back if the terminal takes it at once, and the process ends anyway.

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/presenter.h"

namespace {

constexpr int64_t kFrameNanoseconds = 33'000'000;  // about 30 paints a second
// A terminating signal waits for the main thread's final paint as long as
// the terminal keeps taking bytes, and this long once it takes none; then at
// most for the lock, then for the terminal (the terminal's bounded write).
constexpr int64_t kEndWaitNanoseconds = 400'000'000;
constexpr auto kLockWait = std::chrono::milliseconds(300);

PresenterState presenter;

using Hold = std::lock_guard<std::mutex>;

// Nothing is known of what the terminal shows: the next paint, due at once,
// sends the whole screen and the cursor. The caller holds the lock.
void ForgetWhatIsShown(PresenterState& p)
{
    p.frontValid = false;
    p.shownCursorRow = p.shownCursorColumn = -1;
    p.cursorVisible = -1;
    p.lastPaint = INT64_MIN / 2;
}

void Paint(bool final)
{
    PresenterState& p = presenter;
    if (!p.active)
        return;
    {
        Hold hold(p.lock);
        if (p.fd >= 0 && p.screen != nullptr && !p.handedBack && !p.suspended)
            TerminalPaint(p, final);
        p.lastPaint = TerminalClock();
    }
    // Text waiting in stdio (a fatal error's report, flushed at exit) is
    // sent after the screen, so it lands at the screen's cursor.
    if (TerminalFlushStandardOutput()) {
        Hold hold(p.lock);
        TerminalHandOver(p);
    }
}

void EndOfRun()
{
    PresenterState& p = presenter;
    if (!p.active)
        return;
    Paint(true);
    Hold hold(p.lock);
    if (p.handedBack || p.fd < 0)
        return;
    TerminalHandBack(p, false);
    p.handedBack = true;
    TerminalNoteState(p);
}

// The main thread's side of the requests from the signal's thread.
void ServeRequests()
{
    PresenterState& p = presenter;
    if (p.endState.load() != kRunning) {
        int asked = kEndAsked;
        if (p.endState.compare_exchange_strong(asked, kMainEnding)) {
            EndOfRun();
            p.endState.store(kMainEnded);
        }
        PresenterStopForTheEnd();
    }
    if (p.repaintWanted.exchange(false)) {
        Hold hold(p.lock);
        if (!p.active || p.handedBack || p.suspended)
            return;
        // Whatever the terminal shows now (its own text, rows pulled in from
        // its scrollback by a resize) is cleared; the screen is sent whole.
        TerminalClearForRepaint(p);
        ForgetWhatIsShown(p);
    }
}

// Takes the lock unless another thread keeps it that long. Polled: a plain
// mutex, whose every use the thread checkers follow.
bool LockWithin(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!presenter.lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Where the main thread does not end the run: the cursor alone, bounded on
// the terminal. The caller holds the lock.
void GiveCursorBack()
{
    PresenterState& p = presenter;
    if (p.active && !p.handedBack && p.fd >= 0)
        TerminalHandBack(p, true);
}

}  // namespace

void PresenterStart(int fd, const TextScreen& screen)
{
    PresenterState& p = presenter;
    Hold hold(p.lock);
    p.screen = &screen;
    p.fd = fd;
    ForgetWhatIsShown(p);
    p.exitShapeSet = false;
    p.handedBack = false;
    p.suspended = false;
    p.repaintWanted.store(false);
    p.active = true;
    TerminalOpen(p);
    p.showing.store(true);
    TerminalNoteState(p);
}

void PresenterStop()
{
    PresenterState& p = presenter;
    Hold hold(p.lock);
    if (p.active)
        TerminalClose(p);
    p.active = false;
    p.showing.store(false);
    p.fd = -1;
    TerminalNoteState(p);
}

bool PresenterActive()
{
    return presenter.active;
}

int PresenterFd()
{
    return presenter.fd;
}

void PresenterPaint()
{
    ServeRequests();
    Paint(false);
}

void PresenterPaintIfDue()
{
    ServeRequests();
    if (TerminalClock() - presenter.lastPaint >= kFrameNanoseconds)
        Paint(false);
}

void PresenterGuarded(void (*change)())
{
    Hold hold(presenter.lock);
    change();
    presenter.frontValid = false;
}

void PresenterClearTerminal()
{
    PresenterState& p = presenter;
    if (!p.active)
        return;
    TerminalFlushStandardOutput();
    Hold hold(p.lock);
    if (p.handedBack || p.suspended || p.fd < 0)
        return;
    TerminalClear(p);
}

void PresenterHandOver()
{
    Hold hold(presenter.lock);
    TerminalHandOver(presenter);
}

void PresenterSetExitShape(uint8_t start, uint8_t end)
{
    Hold hold(presenter.lock);
    (void)end;  // a terminal shows the cursor or not; its size stays the terminal's
    presenter.exitShapeStart = start;
    presenter.exitShapeSet = true;
    TerminalNoteState(presenter);
}

bool PresenterCursorShown(const PresenterState& state, bool final)
{
    const uint8_t start = final && state.exitShapeSet ? state.exitShapeStart : state.screen->cursorStart;
    return (start & 0x20) == 0;
}

void PresenterEndOfRun()
{
    EndOfRun();
}

void PresenterStopForTheEnd()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void PresenterEndOnSignal()
{
    PresenterState& p = presenter;
    if (!p.showing.load())
        return;
    p.endState.store(kEndAsked);
    // Polled, not waited for on a condition variable: nothing here may be
    // torn down by an exit in the main thread while this thread waits. A
    // slow terminal still taking a paint is waited for (its paint, then the
    // final one, end whole); one that takes nothing for the bound is not.
    const int64_t asked = TerminalClock();
    while (p.endState.load() != kMainEnded &&
           TerminalClock() - std::max(asked, p.lastTaken.load()) < kEndWaitNanoseconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int expected = kEndAsked;
    const bool mainEnding = !p.endState.compare_exchange_strong(expected, kSignalEnding);
    if (p.endState.load() == kMainEnded)
        return;
    if (!mainEnding && LockWithin(kLockWait)) {
        GiveCursorBack();
        p.handedBack = true;
        TerminalNoteState(p);
        p.lock.unlock();
        return;
    }
    TerminalHandBackWithoutLock();
}

void PresenterNoteTerminalTook()
{
    presenter.lastTaken.store(TerminalClock());
}

void PresenterSuspend()
{
    PresenterState& p = presenter;
    // The lock stays held while the process is stopped, so the main thread
    // paints nothing between the give-back and the stop.
    if (!LockWithin(kLockWait))
        return;
    GiveCursorBack();
    p.suspended = true;
    TerminalNoteState(p);
}

void PresenterResume()
{
    PresenterState& p = presenter;
    if (!p.suspended)
        return;
    p.suspended = false;
    TerminalNoteState(p);
    p.lock.unlock();
    PresenterRequestRepaint();
}

void PresenterRequestRepaint()
{
    presenter.repaintWanted.store(true);
}
