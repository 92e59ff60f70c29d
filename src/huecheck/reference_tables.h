// The tables as huemill builds them, from the palette module's builders:
// the one place that calls them, so that a change of their interface
// touches this file alone. Not thread-safe: one build at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The inputs every later build reads, as huemill loads them.
void ReferenceInputs(const std::array<uint8_t, 768>& palette, const std::array<uint8_t, 4096>& gamma);

uint8_t ReferenceNearest(int32_t red, int32_t green, int32_t blue);

void ReferenceTranslucency(std::span<uint8_t, 65536> table, int32_t nTranslucency);

// Takes rows firstRow .. firstRow + rows.size() / 256 - 1, in row order.
using ReferenceSink = void (*)(void* context, int32_t firstRow, std::span<const uint8_t> rows);

// Shade table `effect` (0 NORMAL ... 6 GRAYISH, the order of the files) at
// `levels` rows, handed to sink a window's worth at a time, so memory stays
// at the window's size (a multiple of 256 bytes) at any level count.
void ReferenceShade(int effect, int32_t levels, std::span<uint8_t> window, ReferenceSink sink, void* context);
