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

// A helper must have this many searches to pay for starting and waking
// it: on our machines a thread takes 30-60 us to start, and the default
// job ran fastest, with the least processor time, from 2,048 to 8,192
// (8 threads for the translucency table, 2 for a 64-level shade table).
constexpr int64_t kSearchesPerThread = 8192;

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

void PrepareTranslucencyJob(TranslucencyJob& job, uint8_t* table, int32_t nTranslucency)
{
    PrepareMatchTable(job.match, Palette);
    job.search = MatchFunctionFor(tableEngine.path);
    job.translucency = nTranslucency;
    job.table = table;
}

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
    void (*work)(void* job, int32_t begin, int32_t end, RowReporter* reporter);  // the path's row loop
    const uint8_t* ahead;  // the whole table when it was built ahead, else null
    uint8_t* table;       // row k in slot k % windowRows
    int32_t windowRows;   // levels when the table is held whole
    TableSink sink;       // null when the table is held whole
    void* sinkContext;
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
                                                 RowReporter* reporter)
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
        std::memcpy(job.table + static_cast<size_t>(k % job.windowRows) * 256, row, 256);
        for (int32_t n = 0; n < 768; ++n) {
            quotient[n] += job.stepQuotient[n];
            remainder[n] += job.stepRemainder[n];
            const int32_t carry = remainder[n] >= levels ? 1 : 0;
            quotient[n] += carry;
            remainder[n] -= carry * levels;
        }
        if (reporter != nullptr && !ReportRow(*reporter))
            return;
    }
}

// The row loops of the paths; with no reporter, the rows are not counted.
void ShadeRowsPortable(void* context, int32_t begin, int32_t end, RowReporter* reporter)
{
    ShadeRowsBody(context, begin, end, reporter);
}

#if HUEMILL_X86
// The same, its column loops vectorized eight wide.
__attribute__((target("avx2"))) void ShadeRowsAvx2(void* context, int32_t begin, int32_t end,
                                                   RowReporter* reporter)
{
    ShadeRowsBody(context, begin, end, reporter);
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

// The row runner's work: the job's own row loop, counting each row.
void ShadeRows(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    static_cast<ShadeJob*>(context)->work(context, begin, end, &reporter);
}

// A table built ahead: its rows copied into the window, as if computed now.
void CopyAheadRows(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    const auto& job = *static_cast<const ShadeJob*>(context);
    for (int32_t k = begin; k < end; ++k) {
        std::memcpy(job.table + static_cast<size_t>(k % job.windowRows) * 256, job.ahead + static_cast<size_t>(k) * 256,
                    256);
        if (!ReportRow(reporter))
            return;
    }
}

// Hands rows begin .. end - 1 from the window to the sink, in one call or,
// where they wrap around the window's end, in two.
void FlushShadeRows(void* context, int32_t begin, int32_t end)
{
    const auto& job = *static_cast<const ShadeJob*>(context);
    while (begin < end) {
        const int32_t slot = begin % job.windowRows;
        const int32_t count = std::min(end - begin, job.windowRows - slot);
        job.sink(job.sinkContext, begin,
                 std::span<const uint8_t>(job.table + static_cast<size_t>(slot) * 256, static_cast<size_t>(count) * 256));
        begin += count;
    }
}

// With a sink, the window is flushed whenever it is full and at the end.
void ShadePlainLoops(ShadeJob& job)
{
    const int32_t n = job.levels;
    int32_t unflushed = 0;
    for (int32_t k = 0; TableProgress(k, n) && k < n; ++k) {
        for (int32_t j = 0; j < 256; ++j) {
            int32_t red = Darken(Palette[3 * j], k, n);
            int32_t green = Darken(Palette[3 * j + 1], k, n);
            int32_t blue = Darken(Palette[3 * j + 2], k, n);
            if (job.effect != nullptr)
                job.effect(red, green, blue);
            job.table[static_cast<size_t>(k % job.windowRows) * 256 + j] = NearestColor(red, green, blue);
        }
        if (job.sink != nullptr && (k + 1 == n || k + 1 - unflushed == job.windowRows)) {
            FlushShadeRows(&job, unflushed, k + 1);
            unflushed = k + 1;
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
    const unsigned threads = ThreadsFor(256, 65536);
    // The first table of a run: its helpers start while the search is set up.
    StartRowHelpers(threads);
    TranslucencyJob job;
    PrepareTranslucencyJob(job, table.data(), nTranslucency);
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

namespace {

unsigned ShadeThreads(int32_t levels)
{
    const int64_t searches = 256 * std::min<int64_t>(levels, 766) + 16 * static_cast<int64_t>(levels);
    return ThreadsFor(levels, searches);
}

// Everything but the table and the sink.
void PrepareShadeJob(ShadeJob& job, ColorEffect effect, int32_t levels)
{
    job.effect = effect;
    job.levels = levels;
    job.ahead = nullptr;
    job.build = ++shadeBuilds;
    PrepareMatchTable(job.match, Palette);
    job.search = MatchFunctionFor(tableEngine.path);
    job.work = ShadeRowsFor(tableEngine.path);
    for (int32_t j = 0; j < 256; ++j)
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t component = Palette[3 * j + c];
            job.component[256 * c + j] = component;
            job.stepQuotient[256 * c + j] = component / levels;
            job.stepRemainder[256 * c + j] = component % levels;
        }
}

// --- Shade tables built ahead ---

// Held whole, so only for small tables: seven of at most 1 MiB.
constexpr int32_t kMostLevelsAhead = 4096;

// The tables of every effect, built at once, with the inputs they were
// built from; each is handed out once.
struct ShadeTablesAhead {
    std::array<uint8_t, 768> palette;
    std::array<uint8_t, 4096> gamma;
    int32_t levels = 0;
    SearchPath path = SearchPath::Scalar;
    std::array<std::vector<uint8_t>, 7> tables;  // empty once handed out
};

ShadeTablesAhead tablesAhead;

// One table a thread; the rows are not counted.
void BuildTablesAhead(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    auto* jobs = static_cast<ShadeJob*>(context);
    for (int32_t n = begin; n < end; ++n) {
        jobs[n].work(&jobs[n], 0, jobs[n].levels, nullptr);
        ReportRow(reporter);
    }
}

// The same beside the translucency table's rows.
void BuildTableAhead(void* context, int32_t item)
{
    ShadeJob& job = static_cast<ShadeJob*>(context)[item];
    job.work(&job, 0, job.levels, nullptr);
}

// The searches all tables ahead need; 0 when none is built ahead.
int64_t SearchesAhead(int32_t levels)
{
    if (tableEngine.plainLoops || levels < 1 || levels > kMostLevelsAhead)
        return 0;
    const int64_t perTable = 256 * std::min<int64_t>(levels, 766) + 16 * static_cast<int64_t>(levels);
    return perTable * static_cast<int64_t>(effectTable.size());
}

// Forgets the tables built before, and sets up a job for each effect's.
std::unique_ptr<ShadeJob[]> PrepareTablesAhead(int32_t levels)
{
    tablesAhead.levels = 0;
    for (auto& table : tablesAhead.tables)
        table = {};
    auto jobs = std::make_unique<ShadeJob[]>(effectTable.size());
    for (size_t n = 0; n < effectTable.size(); ++n) {
        tablesAhead.tables[n].resize(static_cast<size_t>(levels) * 256);
        ShadeJob& job = jobs[n];
        PrepareShadeJob(job, effectTable[n].effect, levels);
        job.table = tablesAhead.tables[n].data();
        job.windowRows = levels;
        job.sink = nullptr;
        job.sinkContext = nullptr;
    }
    return jobs;
}

// The inputs the tables were built from, which TakeTableAhead checks.
void KeepInputsAhead(int32_t levels)
{
    tablesAhead.palette = Palette;
    tablesAhead.gamma = GammaTables;
    tablesAhead.path = tableEngine.path;
    tablesAhead.levels = levels;
}

// The table of `effect` built ahead from the current inputs, if any; it is
// then no longer held.
std::vector<uint8_t> TakeTableAhead(ColorEffect effect, int32_t levels)
{
    ShadeTablesAhead& ahead = tablesAhead;
    if (ahead.levels != levels || ahead.path != tableEngine.path || ahead.palette != Palette ||
        ahead.gamma != GammaTables)
        return {};
    for (size_t n = 0; n < effectTable.size(); ++n)
        if (effectTable[n].effect == effect)
            return std::move(ahead.tables[n]);
    return {};
}

void BuildShade(ShadeJob& job, ColorEffect effect, int32_t levels)
{
    job.effect = effect;
    job.levels = levels;
    if (tableEngine.plainLoops) {
        ShadePlainLoops(job);
        return;
    }
    const std::vector<uint8_t> ahead = TakeTableAhead(effect, levels);
    const unsigned threads = ahead.empty() ? ShadeThreads(levels) : 1;
    StartRowHelpers(threads);
    PrepareShadeJob(job, effect, levels);
    job.ahead = ahead.empty() ? nullptr : ahead.data();
    const RowWork work = ahead.empty() ? ShadeRows : CopyAheadRows;
    if (job.sink == nullptr) {
        RunRows(levels, BandRows(levels, threads), threads, work, &job);
        return;
    }
    // Room in the window for two bands a thread, so none waits for the flush.
    const int32_t bandRows =
        std::max<int32_t>(1, std::min(BandRows(levels, threads), job.windowRows / static_cast<int32_t>(2 * threads)));
    RunRowsFlushed(levels, bandRows, threads, work, FlushShadeRows, job.windowRows, &job);
}

}  // namespace

void BuildShadeTable(std::span<uint8_t> table, ColorEffect effect)
{
    const int32_t levels = nPalLookups;
    // A level count the buffer cannot hold is the caller's fault; write nothing.
    if (levels < 1 || table.size() / 256 < static_cast<size_t>(levels))
        return;
    ShadeJob job;
    job.table = table.data();
    job.windowRows = levels;
    job.sink = nullptr;
    job.sinkContext = nullptr;
    BuildShade(job, effect, levels);
}

void BuildShadeTableStreamed(std::span<uint8_t> window, ColorEffect effect, TableSink sink, void* context)
{
    const int32_t levels = nPalLookups;
    if (levels < 1 || window.size() < 256 || sink == nullptr)
        return;
    ShadeJob job;
    job.table = window.data();
    job.windowRows = static_cast<int32_t>(std::min<size_t>(window.size() / 256, static_cast<size_t>(levels)));
    job.sink = sink;
    job.sinkContext = context;
    BuildShade(job, effect, levels);
}

void BuildShadeTablesAhead()
{
    const int32_t levels = nPalLookups;
    const int64_t searches = SearchesAhead(levels);
    if (searches == 0) {
        tablesAhead.levels = 0;
        for (auto& table : tablesAhead.tables)
            table = {};
        return;
    }
    const int32_t count = static_cast<int32_t>(effectTable.size());
    const unsigned threads = ThreadsFor(count, searches);
    StartRowHelpers(threads);
    const auto jobs = PrepareTablesAhead(levels);
    RunRowsQuietly(count, 1, threads, BuildTablesAhead, jobs.get());
    KeepInputsAhead(levels);
}

void BuildTranslucencyTableAndShadesAhead(std::span<uint8_t, 65536> table, int32_t nTranslucency)
{
    const int32_t levels = nPalLookups;
    const int64_t searchesAhead = SearchesAhead(levels);
    if (tableEngine.plainLoops || searchesAhead == 0) {
        BuildTranslucencyTable(table, nTranslucency);
        BuildShadeTablesAhead();
        return;
    }
    const int32_t count = static_cast<int32_t>(effectTable.size());
    // Threads started once for both, so the shade tables overlap the
    // translucency rows instead of following them: as many as the larger
    // of the two would take alone, not their sum, since the shade tables
    // fill the time the later helpers take to start (15 threads ran the
    // default job no faster than 8, with 20% more processor time).
    const unsigned threads = std::max(ThreadsFor(256, 65536), ThreadsFor(count, searchesAhead));
    StartRowHelpers(threads);
    TranslucencyJob job;
    PrepareTranslucencyJob(job, table.data(), nTranslucency);
    const auto jobs = PrepareTablesAhead(levels);
    // Bands as wide as for the translucency table on its own threads.
    const int32_t bandRows = BandRows(256, ThreadsFor(256, 65536));
    RunRowsBeside(256, bandRows, threads, TranslucencyRows, &job, count, BuildTableAhead, jobs.get());
    KeepInputsAhead(levels);
}
