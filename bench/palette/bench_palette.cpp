/*
 * Fills the global Palette, then GammaTables, from one seeded generator; both draw on the same
 * state in turn, so reordering the loops or resizing the palette changes the gamma too.
 */
#include "bench_palette.h"

#include "palette/palette.h"

void LoadBenchPalette(uint32_t seed)
{
    // xorshift32: the same bytes on every compiler and library.
    uint32_t state = seed != 0 ? seed : 1;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 24);
    };
    for (uint8_t& byte : Palette)
        byte = next();
    for (int row = 0; row < 16; ++row)
        for (int v = 0; v < 256; ++v)
            GammaTables[256 * row + v] = static_cast<uint8_t>(row == 0 ? v : (v * v) / 255 + next() % 3 / 2);
}
