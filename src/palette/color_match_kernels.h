// What color_match.cpp shares with the vector kernels kept in files of
// their own: the layout of a cell's list, and the kernels' entry points.
#pragma once

#include <array>
#include <cstdint>

#include "palette/color_match.h"
#include "platform/cpu.h"

// Eight entries of a cell's list in the layout of MatchTable.
struct CellGroup {
    alignas(32) std::array<int32_t, 8> greenRed;
    std::array<int32_t, 8> blue;
    std::array<int32_t, 8> base;
};

#if HUEMILL_ARM64
// The index of the smallest key, 4 entries per instruction, of a cell's
// groups begin .. end - 1, or of the whole table; the colour must be in
// the key range.
uint8_t LowestKeyNeon(const CellGroup* begin, const CellGroup* end, int32_t red, int32_t green, int32_t blue);
uint8_t LowestKeyNeon(const MatchTable& table, int32_t red, int32_t green, int32_t blue);
#endif
