// Colour matching over the game palette, the translucency table and the
// shade tables with their colour effects.
//
// The builders fill the caller's buffer exactly as the plain loops over
// NearestColor would, byte for byte, but search with vector instructions
// where the processor has them and spread rows over as many threads as the
// work pays for.
// They report progress through TableProgress (palette/progress.h), from the
// calling thread only: done = 0, 1, ..., total, in order, the last call once
// every row is written; if it answers false before total, the build stops.
// One table is built at a time; Palette, GammaTables and nPalLookups must
// not change meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// 256 colours of red, green, blue (0-255); colour n at byte 3n.
extern std::array<uint8_t, 768> Palette;
// 16 gamma curves of 256 bytes; curve k at byte 256k. The effects read 1 and 3.
extern std::array<uint8_t, 4096> GammaTables;
// Brightness levels of a shade table, 1 to 8,388,607 (so that the table's
// nPalLookups * 256 bytes fit a signed 32-bit size).
extern int32_t nPalLookups;

// The palette index nearest to a colour under the weights green 5, red 3,
// blue 3; of equally near entries the lowest index. Exact for any int32 input.
uint8_t NearestColor(int32_t red, int32_t green, int32_t blue);

// Entry (i, j) at byte 256i + j: the nearest colour to colour i weighted
// 256 - nTranslucency blended with colour j weighted nTranslucency, the sum
// shifted right by 8 (rounding toward minus infinity). Any int32 value is
// exact: outside 0-256 the blend extrapolates past the two colours.
void BuildTranslucencyTable(std::span<uint8_t, 65536> table, int32_t nTranslucency);

// Replaces a colour (components 0-255) by its effect; every result is
// computed from the values given. BEAST and WATER read gamma row 1, SCOPE
// row 3; the grey level is (2 red + 5 green + blue) / 8.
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

// nPalLookups rows of 256 entries: row k is each colour darkened to level k
// (c - c * k / nPalLookups, truncating), then passed through the effect (if
// any). table.size() is nPalLookups * 256; with nPalLookups below 1, or a
// buffer too small for it, nothing is written and no progress is shown.
void BuildShadeTable(std::span<uint8_t> table, ColorEffect effect);

// The eight tables of a run, in the order huemill shows them: table 0 the
// translucency table (256 rows), tables 1 to 7 the shade tables of
// effectTable in its order (nPalLookups rows each); a row is 256 bytes.
struct TableOutput {
    // Takes rows firstRow .. firstRow + rows.size() / 256 - 1 of a table:
    // each table's rows in row order, one call at a time per table, on
    // whichever thread built them, and one table after the other, unless
    // overlap allows tables to be handed on at the same time where that
    // pays (from 4,096 levels; from 65,536 the seven tables' bands are also
    // built in turn, so that their files' writes overlap).
    void (*rows)(void* context, int32_t table, int32_t firstRow, std::span<const uint8_t> rows);
    // On the calling thread, table after table: begin before a table's
    // first TableProgress call, end after its last, every row of it handed
    // on unless the meter stopped it (complete false). No row of a table
    // comes after its end.
    void (*begin)(void* context, int32_t table);
    void (*end)(void* context, int32_t table, bool complete);
    void* context;
    bool overlap;
};

// Builds all eight tables in one call, spreading their rows over as many
// threads as pay, so that the shade tables are computed while the
// translucency table's meter runs and each table's rows are written while
// later rows are computed. Each table has its own meter, as if built alone;
// one that the meter stops ends early, and the next one starts. With
// nPalLookups outside 1 to 8,388,607, nothing happens.
void BuildAllTables(int32_t nTranslucency, const TableOutput& output);

// Starts, in the background, the helper threads BuildAllTables will use at
// this level count, so that they come up while the caller loads the
// palette and begins its files. Optional: BuildAllTables starts any still
// missing; a helper asleep costs nothing.
void StartTableHelpers(int32_t levels);
