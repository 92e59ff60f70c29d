// Shared by the fuzz targets: a failed check that every fuzzer and the
// replay driver treat as a crash, and a reader that takes typed values off
// the front of the input (zeros once it is used up), so that every input
// is valid and small changes to it make small changes to the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

[[noreturn]] inline void FuzzCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : FuzzCheckFailed(#condition, __FILE__, __LINE__))

struct FuzzInput {
    const uint8_t* data;
    size_t size;

    bool Empty() const { return size == 0; }

    uint8_t Byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }

    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t{Byte()} << (8 * i);
        return value;
    }

    int32_t I32() { return static_cast<int32_t>(U32()); }

    // Bytes up to the next NUL (which is consumed) or the end.
    std::string_view Text()
    {
        if (size == 0)
            return {};
        const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
        const size_t length = end ? static_cast<size_t>(end - data) : size;
        const std::string_view text(reinterpret_cast<const char*>(data), length);
        const size_t used = end ? length + 1 : length;
        data += used;
        size -= used;
        return text;
    }

    std::span<const uint8_t> Bytes(size_t count)
    {
        if (count > size)
            count = size;
        const std::span<const uint8_t> bytes(data, count);
        data += count;
        size -= count;
        return bytes;
    }

    std::span<const uint8_t> Rest() { return Bytes(size); }
};
