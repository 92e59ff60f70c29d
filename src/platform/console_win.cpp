// Console bytes on Windows: through the C run-time's descriptors, which are
// in text mode, so a message's "\n" reaches the console or file as CR LF as
// Windows programs write it.
#include "platform/console.h"

#include <io.h>

#include <algorithm>
#include <climits>

bool ConsoleWriteAll(int descriptor, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const auto want = static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX / 2));
        const int written = _write(descriptor, next, want);
        if (written <= 0)
            return false;
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void ConsolePutByte(uint8_t byte)
{
    ConsoleWriteAll(1, &byte, 1);
}
