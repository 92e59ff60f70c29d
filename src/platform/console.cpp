#include "platform/console.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace {

// A descriptor left non-blocking by whoever shares it must not lose bytes:
// wait until it takes more.
bool WaitWritable(int descriptor)
{
    pollfd entry{descriptor, POLLOUT, 0};
    for (;;) {
        int ready = poll(&entry, 1, -1);
        if (ready > 0)
            return (entry.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

bool ConsoleWriteAll(int descriptor, const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        ssize_t written = write(descriptor, next, count);
        if (written > 0) {
            next += written;
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(descriptor))
            continue;
        return false;
    }
    return true;
}

void ConsolePutByte(uint8_t byte)
{
    ConsoleWriteAll(STDOUT_FILENO, &byte, 1);
}
