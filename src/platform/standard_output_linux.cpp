// The descriptor side of the standard-output check on Linux.
#include "platform/standard_output.h"
#include "platform/standard_output_system.h"

#include <cerrno>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {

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

}  // namespace

void ReserveClosedStandardDescriptors()
{
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ReserveIfClosed(descriptor);
}

int StandardOutputWriteError() { return ::write(STDOUT_FILENO, "", 0) < 0 ? errno : 0; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
