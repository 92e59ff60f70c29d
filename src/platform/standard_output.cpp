// The check of standard output at exit, the same on every system; each
// system gives the descriptor work (standard_output_system.h).
#include "platform/standard_output.h"
#include "platform/standard_output_system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* programName = "";
std::atomic<int> outsideError{0};

void CheckAtExit()
{
    int error = 0;
    bool failed = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    // The stream drops a failed write's reason along with its bytes; the
    // descriptor gives it again for most (a closed one, a full device).
    if (failed && error == 0)
        error = StandardOutputWriteError();
    if (const int outside = outsideError.load(); outside != 0) {
        error = failed && error != 0 ? error : outside;
        failed = true;
    }
    errno = 0;
    // The descriptor is never closed (see ReserveClosedStandardDescriptors):
    // closing fails only on a real error, such as a write the file system
    // reports late.
    if (std::fclose(stdout) != 0 && errno != 0) {
        failed = true;
        error = error != 0 ? error : errno;
    }
    if (!failed)
        return;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", programName,
                 error != 0 ? std::strerror(error) : "write error");
    std::_Exit(1);
}

}  // namespace

void StandardOutputGuard(const char* program)
{
    programName = program;
    ReserveClosedStandardDescriptors();
    std::atexit(CheckAtExit);
}

void StandardOutputWriteFailed(int error)
{
    int none = 0;
    outsideError.compare_exchange_strong(none, error);
}
