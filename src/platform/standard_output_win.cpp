// The descriptor side of the standard-output check on Windows: a closed
// standard descriptor gets the NUL device opened the wrong way round.
#include "platform/standard_output.h"
#include "platform/standard_output_system.h"
#include "platform/wide_win.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace {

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

}  // namespace

void ReserveClosedStandardDescriptors()
{
    for (int descriptor : {0, 1, 2})
        ReserveIfClosed(descriptor);
}

int standardOutputWriteErrno = 0;

int StandardOutputWriteError()
{
    if (standardOutputWriteErrno != 0)
        return standardOutputWriteErrno;
    return _write(1, "", 0) < 0 ? errno : 0;
}

// The console's own cells or a file or pipe: the C run-time's descriptor 1,
// through which the tools write.
bool StandardOutputIsTerminal()
{
    const intptr_t handle = _get_osfhandle(1);
    DWORD mode = 0;
    return handle != -1 && handle != -2 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}
