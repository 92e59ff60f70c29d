#include "platform/write_all.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <unistd.h>

// Linux gives "would block" one number, so one test covers both names.
static_assert(EAGAIN == EWOULDBLOCK);

namespace {

// One system call moves at most this much; Linux caps a transfer near 2 GiB.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Waits until a full descriptor takes more; false when it never will or the
// wait ran out (errno 0 then).
bool WaitWritable(int descriptor, int waitMilliseconds)
{
    pollfd entry{descriptor, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&entry, 1, waitMilliseconds);
        if (ready > 0)
            return (entry.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready == 0) {
            errno = 0;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

bool WriteAll(int descriptor, const void* bytes, std::size_t count, int64_t offset, int waitMilliseconds)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t want = std::min(count - done, kMaxTransfer);
        const ssize_t written =
            offset == kWriteAtPosition
                ? ::write(descriptor, next + done, want)
                : ::pwrite(descriptor, next + done, want, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN &&
            WaitWritable(descriptor, waitMilliseconds))
            continue;
        if (written == 0)
            errno = 0;
        return false;
    }
    return true;
}
