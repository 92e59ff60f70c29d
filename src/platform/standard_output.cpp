#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* programName = "";

void ReserveIfClosed(int descriptor)
{
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
        return;
    // Opened for the other direction: using it fails as on a closed descriptor.
    // Without /dev/null (a bare chroot), the root folder: neither read nor
    // written through a descriptor.
    int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened < 0)
        opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened >= 0 && opened != descriptor) {
        ::dup2(opened, descriptor);
        ::close(opened);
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
    // descriptor gives it again for most (a closed one, a full device).
    if (failed && error == 0 && ::write(STDOUT_FILENO, "", 0) < 0)
        error = errno;
    errno = 0;
    // The descriptor is never closed (see ReserveIfClosed): closing fails
    // only on a real error, such as a write the file system reports late.
    if (std::fclose(stdout) != 0 && errno != 0) {
        failed = true;
        error = error != 0 ? error : errno;
    }
    if (!failed)
        return;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", programName,
                 error != 0 ? std::strerror(error) : "write error");
    ::_exit(1);
}

}  // namespace

void StandardOutputGuard(const char* program)
{
    programName = program;
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ReserveIfClosed(descriptor);
    std::atexit(CheckAtExit);
}

