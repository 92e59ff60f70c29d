// The process's limits, the same on every system: the new-handler is
// standard C++, and SIGXFSZ exists only where the system has it.
#include "platform/process.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/files_system.h"
#include "platform/video.h"

namespace {

const char* programName = "";
std::thread::id mainThread;
std::atomic<bool> outOfMemory{false};

[[noreturn]] void OutOfMemory()
{
    // A second failure (in the exit handlers, or in another thread at the
    // same moment) ends the process at once, with the same status.
    if (outOfMemory.exchange(true))
        std::_Exit(1);
    // The screen first, so the line lands below it; neither allocates, nor
    // does the removal of the saves' named temporaries, which no exit
    // handler would remove.
    VideoEndOfRun();
    TemporariesRemoveAll();
    std::fputs(programName, stderr);
    std::fputs(": out of memory\n", stderr);
    // The main thread ends as any failed run does (the exit checks run);
    // another thread does not tear down what the main thread still uses.
    if (std::this_thread::get_id() == mainThread)
        std::exit(1);
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace

void ProcessGuardLimits(const char* program)
{
    programName = program;
    mainThread = std::this_thread::get_id();
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::set_new_handler(OutOfMemory);
}
