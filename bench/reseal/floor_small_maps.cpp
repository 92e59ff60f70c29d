// The least a repair of many small maps can do: on THREADS threads, each
// map opened, read whole with one call into a reused buffer, checksummed
// and given its four trailer bytes, then closed. No checks, no messages.
// Usage: reseal_floor_small_maps THREADS NAME...
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "reseal/crc32.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s THREADS NAME...\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    std::atomic<int> next{2};
    std::atomic<bool> failed{false};
    auto work = [&] {
        constexpr size_t kBuffer = size_t{1} << 20;  // more than any map it is given
        const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBuffer]);
        for (int at = next++; at < argc; at = next++) {
            const int fd = ::open(argv[at], O_RDWR | O_CLOEXEC);
            const ssize_t got = fd < 0 ? -1 : ::read(fd, buffer.get(), kBuffer);
            if (got <= 4) {
                failed = true;
            } else {
                const uint32_t crc = Crc32({buffer.get(), static_cast<size_t>(got - 4)});
                const uint8_t trailer[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                            static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
                if (::pwrite(fd, trailer, 4, got - 4) != 4)
                    failed = true;
            }
            if (fd >= 0)
                ::close(fd);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    return failed ? 1 : 0;
}
