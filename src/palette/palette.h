// Colour matching over the game palette, the translucency table and the
// shade tables with their colour effects.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// 256 colours of red, green, blue (0-255); colour n at byte 3n.
extern std::array<uint8_t, 768> Palette;
// 16 gamma curves of 256 bytes; curve k at byte 256k. The effects read 1 and 3.
extern std::array<uint8_t, 4096> GammaTables;
// Brightness levels of a shade table, 1 to 8,388,607.
extern int32_t nPalLookups;

// The palette index nearest to a colour under the weights green 5, red 3,
// blue 3; of equally near entries the lowest index. Exact for any int32 input.
uint8_t NearestColor(int32_t red, int32_t green, int32_t blue);

// Entry (i, j) at byte 256i + j: the nearest colour to colour i weighted
// 256 - nTranslucency blended with colour j weighted nTranslucency.
void BuildTranslucencyTable(std::span<uint8_t, 65536> table, int32_t nTranslucency);

using ColorEffect = void (*)(int32_t& red, int32_t& green, int32_t& blue);

struct EffectEntry {
    const char* name;
    ColorEffect effect;  // null for none
};

void InverseEffect(int32_t& red, int32_t& green, int32_t& blue);
void BeastEffect(int32_t& red, int32_t& green, int32_t& blue);
void WaterEffect(int32_t& red, int32_t& green, int32_t& blue);
void ScopeEffect(int32_t& red, int32_t& green, int32_t& blue);
void GrayEffect(int32_t& red, int32_t& green, int32_t& blue);
void GrayishEffect(int32_t& red, int32_t& green, int32_t& blue);

// NORMAL, INVERSE, BEAST, WATER, SCOPE, GRAY, GRAYISH, in that order.
extern const std::array<EffectEntry, 7> effectTable;

// nPalLookups rows of 256 entries: row k is each colour darkened to level k,
// then passed through the effect (if any). table.size() is nPalLookups * 256.
void BuildShadeTable(std::span<uint8_t> table, ColorEffect effect);
