// The nearest palette entry by exact distance differences, apart from the
// tool's own search: d_i - d_b = sum of w * (p_i - p_b) * (p_i + p_b - 2q)
// stays far inside 64 bits for any 32-bit component. Weights green 5, red
// 3, blue 3; the lowest index wins a tie. For the palette tests and the
// palette fuzz target.
#pragma once

#include <array>
#include <cstdint>

inline uint8_t ReferenceNearest(const std::array<uint8_t, 768>& palette, int32_t red, int32_t green,
                                int32_t blue)
{
    const int64_t query[3] = {red, green, blue};
    const int64_t weight[3] = {3, 5, 3};
    int best = 0;
    for (int i = 1; i < 256; ++i) {
        int64_t difference = 0;
        for (int c = 0; c < 3; ++c) {
            const int64_t pi = palette[3 * i + c], pb = palette[3 * best + c];
            difference += weight[c] * (pi - pb) * (pi + pb - 2 * query[c]);
        }
        if (difference < 0)
            best = i;
    }
    return static_cast<uint8_t>(best);
}
