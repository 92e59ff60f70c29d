// The least a huemill run must do on disk: write trans.tlu and the seven
// .plu files of the given level count, each into a file of its own that
// is then renamed over the old one, and nothing else. The bytes are a
// fixed pattern, written from one 1 MiB buffer, so memory stays flat at
// any level count.
//
//   save_floor nPalLookups
//
// Linux only, like the scripts that run it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool WriteFile(const std::string& name, uint64_t size, const std::vector<uint8_t>& pattern)
{
    const std::string temporary = name + ".floor";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0)
        return false;
    for (uint64_t written = 0; written < size;) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(pattern.size(), size - written));
        const ssize_t count = ::write(descriptor, pattern.data(), part);
        if (count <= 0) {
            ::close(descriptor);
            return false;
        }
        written += static_cast<uint64_t>(count);
    }
    return ::close(descriptor) == 0 && ::rename(temporary.c_str(), name.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: save_floor nPalLookups\n");
        return 2;
    }
    const uint64_t levels = std::strtoull(argv[1], nullptr, 10);
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t n = 0; n < pattern.size(); ++n)
        pattern[n] = static_cast<uint8_t>(n * 7);
    bool written = WriteFile("trans.tlu", 65536, pattern);
    for (const char* name : {"NORMAL", "INVERSE", "BEAST", "WATER", "SCOPE", "GRAY", "GRAYISH"})
        written &= WriteFile(std::string(name) + ".plu", levels * 256, pattern);
    return written ? 0 : 1;
}
