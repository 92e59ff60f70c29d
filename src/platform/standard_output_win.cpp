// Standard output as a tool's result on Windows, checked as on POSIX: a
// standard descriptor that is closed gets the NUL device opened the wrong
// way round in its place, and at exit a failed write to standard output is
// reported on standard error and fails the run.
#include "platform/standard_output.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char* programName = "";

void ReserveIfClosed(int descriptor)
{
    // -2: a program started without a console has no stream there.
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle != -1 && handle != -2)
        return;
    // Opened for the other direction: using it fails as on a closed descriptor.
    const int opened = _open("NUL", descriptor == 0 ? _O_WRONLY : _O_RDONLY);
    if (opened >= 0 && opened != descriptor) {
        _dup2(opened, descriptor);
        _close(opened);
    }
}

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
    // descriptor gives it again for most.
    if (failed && error == 0 && _write(1, "", 0) < 0)
        error = errno;
    errno = 0;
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
    for (int descriptor : {0, 1, 2})
        ReserveIfClosed(descriptor);
    std::atexit(CheckAtExit);
}
