#include "huecheck/reference_tables.h"

#include "palette/palette.h"

void ReferenceInputs(const std::array<uint8_t, 768>& palette, const std::array<uint8_t, 4096>& gamma)
{
    Palette = palette;
    GammaTables = gamma;
}

uint8_t ReferenceNearest(int32_t red, int32_t green, int32_t blue) { return NearestColor(red, green, blue); }

void ReferenceTranslucency(std::span<uint8_t, 65536> table, int32_t nTranslucency)
{
    BuildTranslucencyTable(table, nTranslucency);
}

void ReferenceShade(int effect, int32_t levels, std::span<uint8_t> window, ReferenceSink sink, void* context)
{
    nPalLookups = levels;
    BuildShadeTableStreamed(window, effectTable[static_cast<size_t>(effect)].effect, sink, context);
}
