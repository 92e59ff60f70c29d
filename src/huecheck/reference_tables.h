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

// Takes rows firstRow .. firstRow + rows.size() / 256 - 1 of shade table
// `effect` (0 NORMAL ... 6 GRAYISH, the order of the files): each table's
// rows in row order, one table after the other, on whichever thread built
// them, one call at a time.
using ReferenceSink = void (*)(void* context, int effect, int32_t firstRow, std::span<const uint8_t> rows);

// The seven shade tables at `levels` rows, handed to sink as they are built,
// so memory stays flat at any level count.
void ReferenceShades(int32_t levels, ReferenceSink sink, void* context);
