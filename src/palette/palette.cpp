#include "palette/palette.h"

#include "screen/screen.h"

// Placeholder until colour matching lands.
std::array<uint8_t, 768> Palette;
std::array<uint8_t, 4096> GammaTables;
int32_t nPalLookups;

uint8_t NearestColor(int32_t, int32_t, int32_t) { return 0; }
void BuildTranslucencyTable(std::span<uint8_t, 65536> table, int32_t)
{
    for (int32_t i = 0; ProgressUpdate(i, 256); ++i)
        for (int j = 0; j < 256; ++j) table[i * 256 + j] = 0;
}
void InverseEffect(int32_t&, int32_t&, int32_t&) {}
void BeastEffect(int32_t&, int32_t&, int32_t&) {}
void WaterEffect(int32_t&, int32_t&, int32_t&) {}
void ScopeEffect(int32_t&, int32_t&, int32_t&) {}
void GrayEffect(int32_t&, int32_t&, int32_t&) {}
void GrayishEffect(int32_t&, int32_t&, int32_t&) {}
const std::array<EffectEntry, 7> effectTable = {{
    {"NORMAL", nullptr}, {"INVERSE", InverseEffect}, {"BEAST", BeastEffect}, {"WATER", WaterEffect},
    {"SCOPE", ScopeEffect}, {"GRAY", GrayEffect}, {"GRAYISH", GrayishEffect},
}};
void BuildShadeTable(std::span<uint8_t> table, ColorEffect)
{
    for (int32_t k = 0; ProgressUpdate(k, nPalLookups); ++k)
        for (int j = 0; j < 256; ++j) table[k * 256 + j] = 0;
}
