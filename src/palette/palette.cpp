#include "palette/palette.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "palette/color_match.h"
#include "palette/progress.h"
#include "palette/row_runner.h"
#include "palette/test_hooks.h"
#include "platform/cpu.h"

std::array<uint8_t, 768> Palette;
std::array<uint8_t, 4096> GammaTables;
int32_t nPalLookups;
TableEngine tableEngine;

namespace {

// Components inside this range lie at most 13,972 from any palette
// component, so every distance stays within 11 * 13,972^2 = 2,147,384,624
// and the scan is exact in signed 32-bit arithmetic. Outside it, the same
// scan runs in wide arithmetic.
constexpr int32_t kNarrowLowest = -13717;
constexpr int32_t kNarrowHighest = 13972;

bool InNarrowRange(int32_t component) { return component >= kNarrowLowest && component <= kNarrowHighest; }

uint8_t NearestColorNarrow(int32_t red, int32_t green, int32_t blue)
{
    int32_t bestDistance = 0x7FFFFFFF;
    uint8_t bestIndex = 0;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t dGreen = Palette[3 * i + 1] - green;
        int32_t d = 5 * dGreen * dGreen;
        if (d >= bestDistance)
            continue;
        const int32_t dRed = Palette[3 * i] - red;
        d += 3 * dRed * dRed;
        if (d >= bestDistance)
            continue;
        const int32_t dBlue = Palette[3 * i + 2] - blue;
        d += 3 * dBlue * dBlue;
        if (d >= bestDistance)
            continue;
        bestDistance = d;
        bestIndex = static_cast<uint8_t>(i);
    }
    return bestIndex;
}

// A difference reaches 2^31 + 255, its weighted square 5 * 2^62 and more.
__extension__ typedef unsigned __int128 WideDistance;

WideDistance WeightedSquare(int32_t weight, int32_t paletteComponent, int32_t component)
{
    const int64_t difference = static_cast<int64_t>(paletteComponent) - component;
    return static_cast<WideDistance>(weight) * static_cast<uint64_t>(difference * difference);
}

// The same scan in wide arithmetic. The best distance starts above every
// distance, so the nearest entry wins even when all lie beyond 2^31 - 1.
uint8_t NearestColorWide(int32_t red, int32_t green, int32_t blue)
{
    WideDistance bestDistance = ~static_cast<WideDistance>(0);
    uint8_t bestIndex = 0;
    for (int32_t i = 0; i < 256; ++i) {
        WideDistance d = WeightedSquare(5, Palette[3 * i + 1], green);
        if (d >= bestDistance)
            continue;
        d += WeightedSquare(3, Palette[3 * i], red);
        if (d >= bestDistance)
            continue;
        d += WeightedSquare(3, Palette[3 * i + 2], blue);
        if (d >= bestDistance)
            continue;
        bestDistance = d;
        bestIndex = static_cast<uint8_t>(i);
    }
    return bestIndex;
}

// (256 - w) * a + w * b, shifted right by 8 (rounding toward minus
// infinity). Wide, because w may be any int32; the result always fits.
int32_t Blend(int32_t w, int32_t a, int32_t b)
{
    const int64_t sum = (256 - static_cast<int64_t>(w)) * a + static_cast<int64_t>(w) * b;
    return static_cast<int32_t>(sum >> 8);
}

int32_t Darken(int32_t component, int32_t level, int32_t levels)
{
    return component - component * level / levels;
}

int32_t GrayLevel(int32_t red, int32_t green, int32_t blue) { return (2 * red + 5 * green + blue) / 8; }

const uint8_t* GammaRow(int32_t row) { return GammaTables.data() + 256 * row; }

// A thread must have this many searches to pay for starting and waking
// it (a thread takes 50-100 us to start here, and waits for a processor
// when the machine is busy) and for warming its caches: the default job,
// 190,000 searches, then runs on 4 threads, its processor time under twice
// its wall time (1.86-1.92x; on 5 threads 2.12-2.15x for 8-10 % less wall
// time, on 6 to 8 more processor time and no less wall time).
constexpr int64_t kSearchesPerThread = 45056;

// Searches a shade table needs: a column is searched again only when its
// darkened colour changes, at most R + G + B <= 765 times over all levels.
int64_t ShadeSearches(int32_t levels)
{
    return 256 * std::min<int64_t>(levels, 766) + 16 * static_cast<int64_t>(levels);
}

unsigned ThreadsFor(int64_t searches)
{
    if (tableEngine.threads != 0)
        return tableEngine.threads;
    const unsigned cpus = CpuThreadCount();
    const int64_t worthwhile = std::max<int64_t>(1, searches / kSearchesPerThread);
    return static_cast<unsigned>(std::min<int64_t>(cpus, worthwhile));
}

// At most 1 MiB a band on one thread, 256 KiB on several (each holds a few
// bands), so the buffers stay small at any level count.
constexpr int32_t kMostBandRows = 4096;
constexpr int32_t kMostSharedBandRows = 1024;
// At least this many a band on several threads: at 64 levels, 2,000-4,000
// searches.
constexpr int32_t kLeastSharedBandRows = 16;
// From this many levels the shade tables' bands are taken in turn, and a
// component falls at most once in 256 rows (255 / 65,536).
constexpr int32_t kInTurnLevels = 65536;
// From this many levels the tables are handed on as they come, not one
// after the other: at 4,096 levels that took the run from 1.45x the floor
// to 1.2-1.3x.
constexpr int32_t kOverlapLevels = 4096;
constexpr int32_t kSparseLevels = 65536;

// The level counts whole tables are built for: a shade table's size still
// fits in 32 bits.
bool LevelsInRange(int32_t levels) { return levels >= 1 && levels <= 8'388'607; }

// What every table of one call shares: the search, and per component of
// each colour (red 0-255, green 256-511, blue 512-767) its value and how
// much component * k / levels grows from one level to the next, as
// quotient and remainder.
struct ShadeMemo;

struct TablesJob {
    MatchTable match;
    MatchFunction search;
    void (*shadeRows)(const TablesJob& job, ShadeMemo& memo, ColorEffect effect, int32_t begin, int32_t end,
                      uint8_t* out);
    int32_t translucency;
    int32_t levels;
    std::array<int32_t, 768> component, stepQuotient, stepRemainder;
    std::span<const ColorEffect> effects;  // per shade table
    bool withTranslucency;                 // table 0 is the translucency table
    const TableOutput* output;
    std::unique_ptr<ShadeMemo[]> memos;    // per seat of the run
};

void TranslucencyRows(const TablesJob& job, int32_t begin, int32_t end, uint8_t* out)
{
    int32_t red[256], green[256], blue[256];
    for (int32_t i = begin; i < end; ++i) {
        for (int32_t j = 0; j < 256; ++j) {
            red[j] = Blend(job.translucency, Palette[3 * i], Palette[3 * j]);
            green[j] = Blend(job.translucency, Palette[3 * i + 1], Palette[3 * j + 1]);
            blue[j] = Blend(job.translucency, Palette[3 * i + 2], Palette[3 * j + 2]);
        }
        job.search(job.match, red, green, blue, out + 256 * (i - begin), 256);
    }
}

void TranslucencyPlainLoops(const TablesJob& job, int32_t begin, int32_t end, uint8_t* out)
{
    const int32_t w = job.translucency;
    for (int32_t i = begin; i < end; ++i) {
        for (int32_t j = 0; j < 256; ++j)
            out[256 * (i - begin) + j] =
                NearestColor(Blend(w, Palette[3 * i], Palette[3 * j]), Blend(w, Palette[3 * i + 1], Palette[3 * j + 1]),
                             Blend(w, Palette[3 * i + 2], Palette[3 * j + 2]));
    }
}

// Searches a thread (a seat of the run) has done in the current call, by
// colour: the answer depends on the palette alone, so every table of the
// call shares them. Effects such as GRAY, INVERSE and SCOPE send many
// levels to the same few colours, so most of their entries are found here.
// A slot holds a colour tagged with kMemoTag (so that no colour reads as
// the empty slot, 0), and its answer; a colliding colour just replaces it.
// Made with the call, untouched; cleared by its own thread on its first
// shade band, so a thread that builds none pays nothing.
struct ShadeMemo {
    bool cleared;  // the one field the call sets
    std::array<uint32_t, 4096> color;
    std::array<uint8_t, 4096> found;
};

constexpr uint32_t kMemoTag = 1u << 24;

uint32_t MemoSlot(uint32_t color) { return (color * 2654435761u) >> 20; }

// Darkening steps from level to level without dividing: q = component * k
// / levels and its remainder grow by the steps, the remainder carrying
// into q. A column keeps its entry from the level before until its
// darkened colour changes, which happens at most R + G + B times over all
// levels.
[[gnu::always_inline]] inline void ShadeRowsBody(const TablesJob& job, ShadeMemo& memo, ColorEffect effect,
                                                 int32_t begin, int32_t end, uint8_t* out)
{
    const int32_t levels = job.levels;
    int32_t quotient[768], remainder[768];
    for (int32_t n = 0; n < 768; ++n) {
        // Exact in 32 bits: 255 * 8,388,606 < 2^31.
        quotient[n] = job.component[n] * begin / levels;
        remainder[n] = job.component[n] * begin % levels;
    }
    int32_t dark[768];
    uint32_t darkened[256], previous[256];
    uint8_t changed[256];
    uint8_t row[256];
    int32_t red[256], green[256], blue[256];
    uint8_t found[256];
    uint8_t column[256];
    uint32_t queuedColor[256];
    // No colour (24 bits) equals this: the band's first row looks at every column.
    std::fill(std::begin(previous), std::end(previous), 0xFFFFFFFFu);
    if (!memo.cleared) {
        memo.color.fill(0);
        memo.cleared = true;
    }

    // With this many levels each darkened component falls by at most one a
    // row, and seldom: the band's rows where each one falls are found
    // first, sorted by row, and a row where none falls is the row before.
    const bool sparse = levels >= kSparseLevels;
    std::vector<int32_t> firstFall;  // per row of the band: where its falls start in `falls`
    std::vector<int16_t> falls;      // components, by row
    if (sparse) {
        std::vector<std::pair<int32_t, int16_t>> byComponent;  // (row of the band, component)
        firstFall.assign(static_cast<size_t>(end - begin) + 1, 0);
        for (int32_t n = 0; n < 768; ++n) {
            const int64_t c = job.component[n];
            // The first row after `begin` where c * k / levels passes q + 1, and so on.
            for (int64_t q = quotient[n] + 1; c > 0; ++q) {
                const int64_t k = (q * levels + c - 1) / c;
                if (k >= end)
                    break;
                byComponent.emplace_back(static_cast<int32_t>(k - begin), static_cast<int16_t>(n));
                ++firstFall[static_cast<size_t>(k - begin) + 1];
            }
        }
        for (size_t n = 1; n < firstFall.size(); ++n)
            firstFall[n] += firstFall[n - 1];
        falls.resize(byComponent.size());
        std::vector<int32_t> next(firstFall.begin(), firstFall.end() - 1);
        for (const auto& [offset, n] : byComponent)
            falls[static_cast<size_t>(next[static_cast<size_t>(offset)]++)] = n;
    }

    for (int32_t k = begin; k < end; ++k) {
        if (sparse && k > begin) {
            const auto offset = static_cast<size_t>(k - begin);
            uint8_t* const rowOut = out + offset * 256;
            if (firstFall[offset] == firstFall[offset + 1]) {
                std::memcpy(rowOut, rowOut - 256, 256);
                continue;
            }
            std::memset(changed, 0, sizeof changed);
            for (int32_t at = firstFall[offset]; at < firstFall[offset + 1]; ++at) {
                const int16_t n = falls[static_cast<size_t>(at)];
                --dark[n];
                changed[n & 255] = 1;
            }
        } else {
            // The loops over all columns are branch-free, so the compiler
            // vectorizes them; only the changed columns are visited one by one.
            for (int32_t n = 0; n < 768; ++n)
                dark[n] = job.component[n] - quotient[n];
            for (int32_t j = 0; j < 256; ++j) {
                darkened[j] = static_cast<uint32_t>(dark[j]) << 16 | static_cast<uint32_t>(dark[256 + j]) << 8 |
                              static_cast<uint32_t>(dark[512 + j]);
                changed[j] = darkened[j] != previous[j] ? 1 : 0;
            }
            std::memcpy(previous, darkened, sizeof previous);
        }
        int32_t queued = 0;
        for (int32_t word = 0; word < 32; ++word) {
            uint64_t flags;
            std::memcpy(&flags, changed + 8 * word, 8);
            for (; flags != 0; flags &= flags - 1) {
                const int32_t j = 8 * word + std::countr_zero(flags) / 8;
                int32_t r = dark[j], g = dark[256 + j], b = dark[512 + j];
                if (effect != nullptr)
                    effect(r, g, b);
                const uint32_t color = (static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                                        static_cast<uint32_t>(b)) | kMemoTag;
                const uint32_t slot = MemoSlot(color);
                if (memo.color[slot] == color) {
                    row[j] = memo.found[slot];
                    continue;
                }
                queuedColor[queued] = color;
                red[queued] = r;
                green[queued] = g;
                blue[queued] = b;
                column[queued] = static_cast<uint8_t>(j);
                ++queued;
            }
        }
        job.search(job.match, red, green, blue, found, static_cast<size_t>(queued));
        for (int32_t n = 0; n < queued; ++n) {
            row[column[n]] = found[n];
            const uint32_t slot = MemoSlot(queuedColor[n]);
            memo.color[slot] = queuedColor[n];
            memo.found[slot] = found[n];
        }
        std::memcpy(out + static_cast<size_t>(k - begin) * 256, row, 256);
        if (sparse)
            continue;  // its rows follow the falls, not the steps
        for (int32_t n = 0; n < 768; ++n) {
            quotient[n] += job.stepQuotient[n];
            remainder[n] += job.stepRemainder[n];
            const int32_t carry = remainder[n] >= levels ? 1 : 0;
            quotient[n] += carry;
            remainder[n] -= carry * levels;
        }
    }
}

void ShadeRowsPortable(const TablesJob& job, ShadeMemo& memo, ColorEffect effect, int32_t begin, int32_t end,
                       uint8_t* out)
{
    ShadeRowsBody(job, memo, effect, begin, end, out);
}

#if HUEMILL_X86
// The same, its column loops vectorized eight wide.
__attribute__((target("avx2"))) void ShadeRowsAvx2(const TablesJob& job, ShadeMemo& memo, ColorEffect effect,
                                                   int32_t begin, int32_t end, uint8_t* out)
{
    ShadeRowsBody(job, memo, effect, begin, end, out);
}
#endif

auto ShadeRowsFor(SearchPath path) -> decltype(&ShadeRowsPortable)
{
#if HUEMILL_X86
    if (path != SearchPath::Scalar && path != SearchPath::Portable && CpuDetect().avx2)
        return ShadeRowsAvx2;
#endif
    (void)path;
    return ShadeRowsPortable;
}

void ShadePlainLoops(const TablesJob& job, ColorEffect effect, int32_t begin, int32_t end, uint8_t* out)
{
    const int32_t n = job.levels;
    for (int32_t k = begin; k < end; ++k) {
        for (int32_t j = 0; j < 256; ++j) {
            int32_t red = Darken(Palette[3 * j], k, n);
            int32_t green = Darken(Palette[3 * j + 1], k, n);
            int32_t blue = Darken(Palette[3 * j + 2], k, n);
            if (effect != nullptr)
                effect(red, green, blue);
            out[static_cast<size_t>(k - begin) * 256 + j] = NearestColor(red, green, blue);
        }
    }
}

void TableRows(void* context, unsigned seat, int32_t table, int32_t begin, int32_t end, uint8_t* out)
{
    const auto& job = *static_cast<const TablesJob*>(context);
    if (job.withTranslucency && table == 0) {
        if (tableEngine.plainLoops)
            TranslucencyPlainLoops(job, begin, end, out);
        else
            TranslucencyRows(job, begin, end, out);
        return;
    }
    const ColorEffect effect = job.effects[static_cast<size_t>(table - (job.withTranslucency ? 1 : 0))];
    if (tableEngine.plainLoops)
        ShadePlainLoops(job, effect, begin, end, out);
    else
        job.shadeRows(job, job.memos[seat], effect, begin, end, out);
}

void HandRowsOn(void* context, int32_t table, int32_t firstRow, std::span<const uint8_t> rows)
{
    const auto& output = *static_cast<const TablesJob*>(context)->output;
    output.rows(output.context, table, firstRow, rows);
}

void BeginTable(void* context, int32_t table)
{
    const auto& output = *static_cast<const TablesJob*>(context)->output;
    if (output.begin != nullptr)
        output.begin(output.context, table);
}

void EndTable(void* context, int32_t table, bool complete)
{
    const auto& output = *static_cast<const TablesJob*>(context)->output;
    if (output.end != nullptr)
        output.end(output.context, table, complete);
}

// The threads a call pays for.
unsigned ThreadsForTables(bool withTranslucency, size_t shadeTables, int32_t levels)
{
    if (tableEngine.plainLoops)
        return 1;
    int64_t searches = withTranslucency ? 65536 : 0;
    if (shadeTables > 0)
        searches += ShadeSearches(levels) * static_cast<int64_t>(shadeTables);
    return ThreadsFor(searches);
}

void PrepareCellPiece(void* context, int32_t piece)
{
    PrepareMatchCells(static_cast<const TablesJob*>(context)->match, piece);
}

// The translucency table (when asked for) and a shade table per effect,
// handed on as TableOutput says.
void BuildTables(bool withTranslucency, int32_t nTranslucency, std::span<const ColorEffect> effects,
                 const TableOutput& output)
{
    const int32_t levels = nPalLookups;
    const bool plain = tableEngine.plainLoops;
    const unsigned threads = ThreadsForTables(withTranslucency, effects.size(), levels);
    // The helpers come up while the search is prepared (unless already started).
    StartRowHelpers(threads);

    auto job = std::make_unique_for_overwrite<TablesJob>();  // 12 KB, every field read is set below
    job->memos = std::make_unique_for_overwrite<ShadeMemo[]>(threads);
    for (unsigned seat = 0; seat < threads; ++seat)
        job->memos[seat].cleared = false;
    job->translucency = nTranslucency;
    job->levels = levels;
    job->effects = effects;
    job->withTranslucency = withTranslucency;
    job->output = &output;
    if (!plain) {
        // The cell lists are made in pieces, by the run's threads, first.
        BeginMatchTable(job->match, Palette, tableEngine.path);
        job->search = MatchFunctionFor(tableEngine.path);
        job->shadeRows = ShadeRowsFor(tableEngine.path);
        for (int32_t j = 0; j < 256 && !effects.empty(); ++j)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t component = Palette[3 * j + c];
                job->component[256 * c + j] = component;
                job->stepQuotient[256 * c + j] = component / levels;
                job->stepRemainder[256 * c + j] = component % levels;
            }
    }

    // One band a table on one thread (up to the band limit), so that shade
    // rows reuse all the way down; on several, bands of a few thousand
    // searches even out the threads (and keep the calling thread, which
    // also runs the meters and commits the files, from a long band).
    const size_t count = effects.size() + (withTranslucency ? 1 : 0);
    std::vector<int32_t> rows(count, levels), bandRows(count);
    const int32_t shadeBand = threads <= 1 ? std::min(levels, kMostBandRows)
                                           : std::clamp(levels / 8, kLeastSharedBandRows, kMostSharedBandRows);
    std::fill(bandRows.begin(), bandRows.end(), shadeBand);
    if (withTranslucency) {
        rows[0] = 256;
        bandRows[0] = threads <= 1 ? 256 : 8;
    }

    RowTables run;
    run.rows = rows;
    run.bandRows = bandRows;
    run.work = TableRows;
    run.output = HandRowsOn;
    run.begin = BeginTable;
    run.end = EndTable;
    run.job = job.get();
    run.threads = threads;
    if (!plain) {
        run.prepare = PrepareCellPiece;
        run.preparePieces = kMatchCellPieces;
    }
    // Large shade tables in turn, so that their writes overlap; small ones
    // handed on one after the other, as written one by one (on a full disk
    // the first tables then get the room), and each complete, its file
    // committed, while the next ones are computed.
    run.interleave = output.overlap && levels >= kInTurnLevels;
    run.overlap = output.overlap && levels >= kOverlapLevels;
    RunTables(run);
}

// Copies a single table's rows into the caller's buffer.
struct WholeTable {
    uint8_t* table;
};

void CopyRows(void* context, int32_t, int32_t firstRow, std::span<const uint8_t> rows)
{
    std::memcpy(static_cast<WholeTable*>(context)->table + static_cast<size_t>(firstRow) * 256, rows.data(),
                rows.size());
}

}  // namespace

uint8_t NearestColor(int32_t red, int32_t green, int32_t blue)
{
    if (InNarrowRange(red) && InNarrowRange(green) && InNarrowRange(blue))
        return NearestColorNarrow(red, green, blue);
    return NearestColorWide(red, green, blue);
}

void InverseEffect(int32_t& red, int32_t& green, int32_t& blue)
{
    const int32_t inverse = 255 - GrayLevel(red, green, blue);
    red = green = blue = inverse;
}

void BeastEffect(int32_t& red, int32_t& green, int32_t& blue)
{
    const uint8_t* row1 = GammaRow(1);
    const int32_t newRed = row1[red], newGreen = row1[green / 2], newBlue = row1[blue / 2];
    red = newRed;
    green = newGreen;
    blue = newBlue;
}

void WaterEffect(int32_t& red, int32_t& green, int32_t& blue)
{
    const uint8_t* row1 = GammaRow(1);
    const int32_t newRed = row1[red / 2], newGreen = row1[green / 2], newBlue = row1[blue];
    red = newRed;
    green = newGreen;
    blue = newBlue;
}

void ScopeEffect(int32_t& red, int32_t& green, int32_t& blue)
{
    const uint8_t* row3 = GammaRow(3);
    const int32_t v = std::max(red - green / 4 - blue / 2, 0);
    red = row3[v / 2];
    green = row3[v];
    blue = row3[v / 2];
}

void GrayEffect(int32_t& red, int32_t& green, int32_t& blue)
{
    const int32_t gray = GrayLevel(red, green, blue);
    red = green = blue = gray;
}

void GrayishEffect(int32_t& red, int32_t& green, int32_t& blue)
{
    const int32_t gray = GrayLevel(red, green, blue);
    red = (red + gray) / 2;
    green = (green + gray) / 2;
    blue = (blue + gray) / 2;
}

const std::array<EffectEntry, 7> effectTable = {{
    {"NORMAL", nullptr},
    {"INVERSE", InverseEffect},
    {"BEAST", BeastEffect},
    {"WATER", WaterEffect},
    {"SCOPE", ScopeEffect},
    {"GRAY", GrayEffect},
    {"GRAYISH", GrayishEffect},
}};


void BuildTranslucencyTable(std::span<uint8_t, 65536> table, int32_t nTranslucency)
{
    WholeTable whole{table.data()};
    const TableOutput output{CopyRows, nullptr, nullptr, &whole, false};
    BuildTables(true, nTranslucency, {}, output);
}

void BuildShadeTable(std::span<uint8_t> table, ColorEffect effect)
{
    const int32_t levels = nPalLookups;
    // A level count the buffer cannot hold is the caller's fault; write nothing.
    if (levels < 1 || table.size() / 256 < static_cast<size_t>(levels))
        return;
    WholeTable whole{table.data()};
    const TableOutput output{CopyRows, nullptr, nullptr, &whole, false};
    const ColorEffect effects[] = {effect};
    BuildTables(false, 0, effects, output);
}

void StartTableHelpers(int32_t levels)
{
    if (LevelsInRange(levels))
        StartRowHelpers(ThreadsForTables(true, effectTable.size(), levels));
}

void BuildAllTables(int32_t nTranslucency, const TableOutput& output)
{
    if (!LevelsInRange(nPalLookups) || output.rows == nullptr)
        return;
    std::array<ColorEffect, 7> effects;
    for (size_t n = 0; n < effectTable.size(); ++n)
        effects[n] = effectTable[n].effect;
    BuildTables(true, nTranslucency, effects, output);
}
