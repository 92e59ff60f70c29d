/*
 * Hands the loaded inputs to the palette module's globals and runs its builders on them, so
 * ReferenceInputs has to come before any lookup or build.
 */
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

namespace {

struct ShadeSink {
    ReferenceSink sink;
    void* context;
};

// The builder counts trans.tlu as table 0, a sink counts shade effects from 0: table 1 becomes
// effect 0 and table 7 effect 6.
void PassShadeRows(void* context, int32_t table, int32_t firstRow, std::span<const uint8_t> rows)
{
    const auto& shades = *static_cast<const ShadeSink*>(context);
    if (table > 0)  // table 0, the translucency table, is checked on its own
        shades.sink(shades.context, static_cast<int>(table - 1), firstRow, rows);
}

void Ignore(void*, int32_t) {}
void IgnoreEnd(void*, int32_t, bool) {}

}  // namespace

void ReferenceShades(int32_t levels, ReferenceSink sink, void* context)
{
    nPalLookups = levels;
    ShadeSink shades{sink, context};
    // The false is the flag huemill sets when its tables may be written at the same time.
    const TableOutput output{PassShadeRows, Ignore, IgnoreEnd, &shades, false};
    BuildAllTables(0, output);
}
