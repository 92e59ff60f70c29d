// Every CRC-32 path against the byte-table one, on arbitrary bytes at every
// alignment, continued from an arbitrary register, and split and joined.
//
// Input: alignment offset, split point, starting CRC, then the data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "fuzz_input.h"
#include "reseal/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input{data, size};
    const size_t offset = input.Byte() % 64;
    const uint32_t splitChoice = input.U32();
    const uint32_t start = input.U32();
    const std::span<const uint8_t> bytes = input.Rest();

    // Exactly offset + size bytes (one when both are 0), so that a path
    // reading one byte past the end is seen.
    const auto buffer = std::make_unique<uint8_t[]>(std::max<size_t>(offset + bytes.size(), 1));
    if (!bytes.empty())
        std::memcpy(buffer.get() + offset, bytes.data(), bytes.size());
    const std::span<const uint8_t> whole(buffer.get() + offset, bytes.size());

    const Crc32Function table = Crc32FunctionFor(Crc32Path::Table);
    const uint32_t reference = table(start, whole);
    for (const Crc32Path path : kCrc32Paths)
        FUZZ_CHECK(Crc32FunctionFor(path)(start, whole) == reference);
    FUZZ_CHECK(Crc32Extend(start, whole) == reference);

    const uint32_t plain = table(0, whole);
    FUZZ_CHECK(Crc32(whole) == plain);
    if (whole.empty())
        FUZZ_CHECK(plain == 0);

    const size_t split = splitChoice % (whole.size() + 1);
    const std::span<const uint8_t> first = whole.first(split);
    const std::span<const uint8_t> second = whole.subspan(split);
    FUZZ_CHECK(Crc32Extend(Crc32(first), second) == plain);
    FUZZ_CHECK(Crc32Combine(Crc32(first), Crc32(second), static_cast<int64_t>(second.size())) == plain);
    // Joining works from any register, not only a CRC that started at zero.
    FUZZ_CHECK(Crc32Combine(table(start, first), Crc32(second),
                            static_cast<int64_t>(second.size())) == reference);
    FUZZ_CHECK(Crc32Combine(reference, 0, 0) == reference);
    return 0;
}
