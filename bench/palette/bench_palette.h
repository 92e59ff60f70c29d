// A fixed pseudo-random palette and gamma, so every run measures the same work.
#pragma once

#include <array>
#include <cstdint>

void LoadBenchPalette(uint32_t seed);
