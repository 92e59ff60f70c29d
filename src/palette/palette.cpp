#include "palette/palette.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>

#include "palette/color_match.h"
#include "palette/progress.h"
#include "palette/row_runner.h"
#include "palette/table_engine.h"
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

// A helper must have this many searches to pay for waking it.
constexpr int64_t kSearchesPerThread = 1024;

unsigned ThreadsFor(int32_t rows, int64_t searches)
{
    if (tableEngine.threads != 0)
        return std::min<unsigned>(tableEngine.threads, static_cast<unsigned>(rows));
    const int64_t worthwhile = std::max<int64_t>(1, searches / kSearchesPerThread);
    return static_cast<unsigned>(std::min<int64_t>({CpuThreadCount(), rows, worthwhile}));
}

// About four bands a thread even out uneven rows; one thread takes the
// table in one band, so that shade rows reuse all the way down.
int32_t BandRows(int32_t rows, unsigned threads)
{
    return threads <= 1 ? rows : std::max<int32_t>(1, rows / static_cast<int32_t>(4 * threads));
}

// --- Translucency table ---

struct TranslucencyJob {
    MatchTable match;
    MatchFunction search;
    int32_t translucency;
    uint8_t* table;
};

void TranslucencyRows(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    const auto& job = *static_cast<const TranslucencyJob*>(context);
    int32_t red[256], green[256], blue[256];
    for (int32_t i = begin; i < end; ++i) {
        for (int32_t j = 0; j < 256; ++j) {
            red[j] = Blend(job.translucency, Palette[3 * i], Palette[3 * j]);
            green[j] = Blend(job.translucency, Palette[3 * i + 1], Palette[3 * j + 1]);
            blue[j] = Blend(job.translucency, Palette[3 * i + 2], Palette[3 * j + 2]);
        }
        job.search(job.match, red, green, blue, job.table + 256 * i, 256);
        if (!ReportRow(reporter))
            return;
    }
}

void TranslucencyPlainLoops(uint8_t* table, int32_t w)
{
    for (int32_t i = 0; TableProgress(i, 256) && i < 256; ++i)
        for (int32_t j = 0; j < 256; ++j)
            table[256 * i + j] =
                NearestColor(Blend(w, Palette[3 * i], Palette[3 * j]), Blend(w, Palette[3 * i + 1], Palette[3 * j + 1]),
                             Blend(w, Palette[3 * i + 2], Palette[3 * j + 2]));
}

// --- Shade tables ---

struct ShadeJob {
    uint64_t build;  // tells one table's remembered searches from the next
    MatchTable match;
    MatchFunction search;
    ColorEffect effect;
    int32_t levels;
    uint8_t* table;
    // Per component of each colour (red 0-255, green 256-511, blue 512-767):
    // its value, and how much component * k / levels grows from one level
    // to the next, as quotient and remainder.
    std::array<int32_t, 768> component, stepQuotient, stepRemainder;
};

// Searches a thread has done for the current table, by colour. Effects
// such as GRAY, INVERSE and SCOPE send many levels to the same few colours
// (SCOPE's depend on one value of 0-255), so most of their entries are
// found here. A slot holds an exact colour and its exact answer; a
// colliding colour just replaces it.
struct ShadeMemo {
    uint64_t build = 0;
    std::array<uint32_t, 4096> color;
    std::array<uint8_t, 4096> found;
};

std::atomic<uint64_t> shadeBuilds = 0;
thread_local ShadeMemo shadeMemo;

uint32_t MemoSlot(uint32_t color) { return (color * 2654435761u) >> 20; }

// Darkening steps from level to level without dividing: q = component * k
// / levels and its remainder grow by the steps, the remainder carrying
// into q. A column keeps its entry from the level before until its
// darkened colour changes, which happens at most R + G + B times over all
// levels.
[[gnu::always_inline]] inline void ShadeRowsBody(void* context, int32_t begin, int32_t end,
                                                 RowReporter& reporter)
{
    const auto& job = *static_cast<const ShadeJob*>(context);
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
    // No colour (24 bits) equals this: the band's first row looks at every
    // column, and a new table forgets the last one's searches.
    std::fill(std::begin(previous), std::end(previous), 0xFFFFFFFFu);
    ShadeMemo& memo = shadeMemo;
    if (memo.build != job.build) {
        memo.build = job.build;
        memo.color.fill(0xFFFFFFFFu);
    }

    for (int32_t k = begin; k < end; ++k) {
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
        int32_t queued = 0;
        for (int32_t word = 0; word < 32; ++word) {
            uint64_t flags;
            std::memcpy(&flags, changed + 8 * word, 8);
            for (; flags != 0; flags &= flags - 1) {
                const int32_t j = 8 * word + std::countr_zero(flags) / 8;
                int32_t r = dark[j], g = dark[256 + j], b = dark[512 + j];
                if (job.effect != nullptr)
                    job.effect(r, g, b);
                const uint32_t color = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                                       static_cast<uint32_t>(b);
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
        std::memcpy(job.table + static_cast<size_t>(k) * 256, row, 256);
        for (int32_t n = 0; n < 768; ++n) {
            quotient[n] += job.stepQuotient[n];
            remainder[n] += job.stepRemainder[n];
            const int32_t carry = remainder[n] >= levels ? 1 : 0;
            quotient[n] += carry;
            remainder[n] -= carry * levels;
        }
        if (!ReportRow(reporter))
            return;
    }
}

void ShadeRows(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    ShadeRowsBody(context, begin, end, reporter);
}

#if HUEMILL_X86
// The same, its column loops vectorized eight wide.
__attribute__((target("avx2"))) void ShadeRowsAvx2(void* context, int32_t begin, int32_t end,
                                                   RowReporter& reporter)
{
    ShadeRowsBody(context, begin, end, reporter);
}
#endif

RowWork ShadeRowsFor(SearchPath path)
{
#if HUEMILL_X86
    if (path != SearchPath::Scalar && path != SearchPath::Portable && CpuDetect().avx2)
        return ShadeRowsAvx2;
#endif
    (void)path;
    return ShadeRows;
}

void ShadePlainLoops(uint8_t* table, ColorEffect effect, int32_t n)
{
    for (int32_t k = 0; TableProgress(k, n) && k < n; ++k) {
        for (int32_t j = 0; j < 256; ++j) {
            int32_t red = Darken(Palette[3 * j], k, n);
            int32_t green = Darken(Palette[3 * j + 1], k, n);
            int32_t blue = Darken(Palette[3 * j + 2], k, n);
            if (effect != nullptr)
                effect(red, green, blue);
            table[static_cast<size_t>(k) * 256 + j] = NearestColor(red, green, blue);
        }
    }
}

}  // namespace

uint8_t NearestColor(int32_t red, int32_t green, int32_t blue)
{
    if (InNarrowRange(red) && InNarrowRange(green) && InNarrowRange(blue))
        return NearestColorNarrow(red, green, blue);
    return NearestColorWide(red, green, blue);
}

void BuildTranslucencyTable(std::span<uint8_t, 65536> table, int32_t nTranslucency)
{
    if (tableEngine.plainLoops) {
        TranslucencyPlainLoops(table.data(), nTranslucency);
        return;
    }
    TranslucencyJob job;
    PrepareMatchTable(job.match, Palette);
    job.search = MatchFunctionFor(tableEngine.path);
    job.translucency = nTranslucency;
    job.table = table.data();
    const unsigned threads = ThreadsFor(256, 65536);
    RunRows(256, BandRows(256, threads), threads, TranslucencyRows, &job);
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

void BuildShadeTable(std::span<uint8_t> table, ColorEffect effect)
{
    const int32_t levels = nPalLookups;
    // A level count the buffer cannot hold is the caller's fault; write nothing.
    if (levels < 1 || table.size() / 256 < static_cast<size_t>(levels))
        return;
    if (tableEngine.plainLoops) {
        ShadePlainLoops(table.data(), effect, levels);
        return;
    }
    ShadeJob job;
    job.build = ++shadeBuilds;
    PrepareMatchTable(job.match, Palette);
    job.search = MatchFunctionFor(tableEngine.path);
    job.effect = effect;
    job.levels = levels;
    job.table = table.data();
    for (int32_t j = 0; j < 256; ++j)
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t component = Palette[3 * j + c];
            job.component[256 * c + j] = component;
            job.stepQuotient[256 * c + j] = component / levels;
            job.stepRemainder[256 * c + j] = component % levels;
        }
    const int64_t searches = 256 * std::min<int64_t>(levels, 766) + 16 * static_cast<int64_t>(levels);
    const unsigned threads = ThreadsFor(levels, searches);
    RunRows(levels, BandRows(levels, threads), threads, ShadeRowsFor(tableEngine.path), &job);
}
