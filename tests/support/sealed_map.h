// A map as the tests make it: the payload followed by its correct trailer,
// the CRC-32 of the payload, low byte first. Computed with the byte table,
// not the fast paths the tools use, so a fault in those cannot agree with
// itself here.
#pragma once

#include <cstdint>
#include <string>

#include "reseal/crc32.h"

inline std::string Sealed(const std::string& payload)
{
    const uint32_t crc = Crc32FunctionFor(Crc32Path::Table)(
        0, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    std::string file = payload;
    for (int i = 0; i < 4; ++i)
        file += static_cast<char>(crc >> (8 * i));
    return file;
}
