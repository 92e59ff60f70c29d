// Writing a whole block on Windows: through the C run-time's descriptors, so
// that standard output and error, in text mode, end each line in CR LF as
// Windows programs write text. A pipe there blocks; it never says "full".
#include "platform/write_all.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

bool WriteAll(int descriptor, const void* bytes, std::size_t count, int64_t offset, int /*waitMilliseconds*/)
{
    // In text mode one byte may become two: half of the largest count fits.
    constexpr std::size_t kMaxTransfer = INT_MAX / 2;
    if (offset != kWriteAtPosition && _lseeki64(descriptor, offset, SEEK_SET) < 0)
        return false;
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const auto want = static_cast<unsigned>(std::min(count, kMaxTransfer));
        const int written = _write(descriptor, next, want);
        if (written <= 0) {
            if (written == 0)
                errno = 0;
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}
