#include "platform/control_win.h"

#include "platform/files_system.h"
#include "platform/process.h"
#include "platform/presenter.h"

// windows.h declares a function OpenFile of its own; ours is the struct.
#define OpenFile WindowsOpenFile
#include <windows.h>
#undef OpenFile

#include <atomic>

namespace {

constexpr DWORD kControlExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<bool> installed;

// Runs on a thread the system starts for the event.
BOOL WINAPI EndOnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    const bool screen = PresenterActive();
    PresenterEndOnSignal();
    // After the screen: the main thread is parked by then, and starts no save.
    TemporariesRemoveAll();
    // With the screen, ExitProcess: its exit paint puts back whatever the
    // console wrote over the cells meanwhile. Without one there is nothing
    // to paint, and its clean-up (the C run-time's flush at exit) would wait
    // for a stdio lock that a thread stopped mid-write never gives back:
    // what is still buffered is dropped, as on POSIX at SIGINT.
    if (screen)
        ExitProcess(kControlExitStatus);
    TerminateProcess(GetCurrentProcess(), kControlExitStatus);
    return TRUE;
}

}  // namespace

void ConsoleControlInstall()
{
    if (!installed.exchange(true))
        SetConsoleCtrlHandler(EndOnControl, TRUE);
}

// Where no screen takes the control events (output redirected), the first
// named temporary installs the same handler; from the start is no later.
void ProcessTakeEndingSignals()
{
    ConsoleControlInstall();
}
