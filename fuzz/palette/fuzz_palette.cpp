// The colour search and the table builders: every search path and thread
// count against the plain one-thread loops over NearestColor, and
// NearestColor itself against a 64-bit search, on palettes, gamma rows,
// level counts and translucency values taken from the input.
//
// Input: the operation (0-3 search, 4-6 shade table, 7 translucency table), the engine, the palette (a count of colours, then
// that many colours, repeated over the 256 entries so that ties are common),
// two gamma bytes and rows 1 and 3 of the gamma curves, then the operation's
// own values (queries, a translucency value, or a level count and effect).
#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "palette/color_match.h"
#include "palette/palette.h"
#include "palette/progress.h"
#include "palette/test_hooks.h"
#include "support/nearest_reference.h"

namespace {

struct ProgressLog {
    std::vector<int32_t> done;
    int32_t total = 0;
    bool sameThread = true;
    int32_t answerFalseAt = -1;
    bool calledAfterFalse = false;
    bool answeredFalse = false;
};
ProgressLog progressLog;
std::thread::id mainThread;

void ResetProgress(int32_t answerFalseAt = -1)
{
    progressLog = ProgressLog{};
    progressLog.answerFalseAt = answerFalseAt;
}

// done = 0, 1, ..., total, all from the calling thread.
void CheckFullProgress(int32_t total)
{
    FUZZ_CHECK(progressLog.sameThread);
    FUZZ_CHECK(progressLog.total == total);
    FUZZ_CHECK(progressLog.done.size() == static_cast<size_t>(total) + 1);
    for (size_t i = 0; i < progressLog.done.size(); ++i)
        FUZZ_CHECK(progressLog.done[i] == static_cast<int32_t>(i));
}

std::vector<SearchPath> AvailablePaths()
{
    std::vector<SearchPath> paths;
    for (SearchPath path : kAllSearchPaths)
        if (SearchPathAvailable(path))
            paths.push_back(path);
    return paths;
}

TableEngine EngineFrom(uint8_t choice)
{
    static const std::vector<SearchPath> paths = AvailablePaths();
    static constexpr unsigned kThreads[] = {1, 2, 3, 5, 0};
    TableEngine engine;
    engine.plainLoops = false;
    engine.path = paths[choice % paths.size()];
    engine.threads = kThreads[(choice / 4) % 5];
    return engine;
}

void ReadPalette(FuzzInput& input)
{
    const int distinct = 1 + input.Byte();
    std::vector<uint8_t> colors(3 * static_cast<size_t>(distinct));
    for (uint8_t& c : colors)
        c = input.Byte();
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            Palette[3 * i + c] = colors[3 * static_cast<size_t>(i % distinct) + c];
}

void ReadGamma(FuzzInput& input)
{
    const uint8_t step = input.Byte(), start = input.Byte();
    for (size_t i = 0; i < GammaTables.size(); ++i)
        GammaTables[i] = static_cast<uint8_t>(start + step * i);
    const uint8_t given = input.Byte();  // how many bytes of rows 1 and 3 the input sets
    for (int i = 0; i < given * 2; ++i)
        GammaTables[(i < 256 ? 256 : 512) + i] = input.Byte();
}

// A component near the key search's limits, or any 32-bit value.
int32_t Component(FuzzInput& input, uint8_t mode)
{
    switch (mode % 4) {
    case 0:
        return input.I32();
    case 1:
        return static_cast<int16_t>(input.Byte() | input.Byte() << 8) % (2 * kKeySearchLimit + 64);
    default:
        return input.Byte() - 16 * (mode % 2);
    }
}

void CheckNearest(FuzzInput& input)
{
    std::vector<int32_t> red, green, blue;
    while (!input.Empty() && red.size() < 200) {
        const uint8_t mode = input.Byte();
        red.push_back(Component(input, mode));
        green.push_back(Component(input, mode >> 2));
        blue.push_back(Component(input, mode >> 4));
    }
    std::vector<uint8_t> expected(red.size());
    for (size_t n = 0; n < red.size(); ++n) {
        expected[n] = NearestColor(red[n], green[n], blue[n]);
        FUZZ_CHECK(expected[n] == ReferenceNearest(Palette, red[n], green[n], blue[n]));
    }
    MatchTable table;
    for (SearchPath path : AvailablePaths()) {
        // Each path's own making of the cell lists.
        PrepareMatchTable(table, Palette, path);
        // Exactly count bytes, so that a write past the end is seen.
        std::vector<uint8_t> out(red.size(), 0xEE);
        MatchFunctionFor(path)(table, red.data(), green.data(), blue.data(), out.data(), out.size());
        FUZZ_CHECK(out == expected);
    }
}

void CheckTranslucency(FuzzInput& input, const TableEngine& engine)
{
    const uint8_t mode = input.Byte();
    // Mostly values whose blends stay near the key search's limits; now and
    // then any 32-bit value (its blends all take the slow wide search).
    int32_t translucency;
    if (mode % 8 == 0)
        translucency = input.I32();
    else if (mode % 8 < 3)
        translucency = static_cast<int16_t>(input.Byte() | input.Byte() << 8);
    else
        translucency = static_cast<int8_t>(input.Byte()) * 3 + 128;
    static std::array<uint8_t, 65536> plain, fast;

    tableEngine = TableEngine{true, SearchPath::Scalar, 1};
    ResetProgress();
    BuildTranslucencyTable(plain, translucency);
    // The plain loops are the reference; their progress is not the question here.

    tableEngine = engine;
    ResetProgress();
    fast.fill(0xEE);
    BuildTranslucencyTable(fast, translucency);
    CheckFullProgress(256);
    FUZZ_CHECK(fast == plain);
    // A few entries against the blend rule and the 64-bit search: the sum
    // fits 64 bits, and shifted right by 8 it fits 32 for any value.
    for (int n = 0; n < 4; ++n) {
        const int i = input.Byte(), j = input.Byte();
        int32_t blend[3];
        for (int c = 0; c < 3; ++c) {
            const int64_t mixed = int64_t{Palette[3 * i + c]} * (256 - int64_t{translucency}) +
                                  int64_t{Palette[3 * j + c]} * translucency;
            blend[c] = static_cast<int32_t>(mixed >> 8);
        }
        FUZZ_CHECK(plain[256 * i + j] == ReferenceNearest(Palette, blend[0], blend[1], blend[2]));
    }
}

// What BuildAllTables handed on, per table.
struct AllTables {
    std::array<std::vector<uint8_t>, 8> tables;
    std::mutex lock;
    bool inOrder = true;
    int32_t begun = 0, ended = 0;
    bool complete = true;
};

void CollectRows(void* context, int32_t table, int32_t firstRow, std::span<const uint8_t> rows)
{
    auto& all = *static_cast<AllTables*>(context);
    std::lock_guard hold(all.lock);
    auto& bytes = all.tables[static_cast<size_t>(table)];
    all.inOrder &= static_cast<size_t>(firstRow) * 256 == bytes.size() && !rows.empty() && rows.size() % 256 == 0 &&
                   table >= all.begun - 1 && table >= all.ended;
    bytes.insert(bytes.end(), rows.begin(), rows.end());
}

void BeginTable(void* context, int32_t table)
{
    auto& all = *static_cast<AllTables*>(context);
    // Helpers read `begun` in CollectRows while this runs.
    std::lock_guard hold(all.lock);
    all.inOrder &= table == all.begun++ && std::this_thread::get_id() == mainThread;
}

void EndTable(void* context, int32_t table, bool complete)
{
    auto& all = *static_cast<AllTables*>(context);
    std::lock_guard hold(all.lock);
    all.inOrder &= table == all.ended++ && std::this_thread::get_id() == mainThread;
    all.complete &= complete;
}

int32_t LevelsFrom(FuzzInput& input, uint8_t mode)
{
    const uint16_t value = static_cast<uint16_t>(input.Byte() | input.Byte() << 8);
    if (mode == 255)
        return 1 + value % 1024;
    if (mode % 4 == 0)
        return 1 + value % 300;
    return 1 + value % 40;
}

void CheckShade(FuzzInput& input, const TableEngine& engine)
{
    const uint8_t mode = input.Byte();
    const ColorEffect effect = effectTable[input.Byte() % effectTable.size()].effect;
    const uint8_t stop = input.Byte();

    if (mode == 254) {
        // A level count below 1 or beyond the buffer: nothing written, no progress.
        nPalLookups = input.I32();
        const int32_t rows = input.Byte() % 4;
        const bool fits = nPalLookups >= 1 && nPalLookups <= rows;
        std::vector<uint8_t> table(static_cast<size_t>(rows) * 256, 0xEE);
        tableEngine = engine;
        ResetProgress();
        BuildShadeTable(table, effect);
        if (!fits) {
            FUZZ_CHECK(progressLog.done.empty());
            FUZZ_CHECK(std::all_of(table.begin(), table.end(), [](uint8_t b) { return b == 0xEE; }));
        } else {
            CheckFullProgress(nPalLookups);
        }
        return;
    }

    nPalLookups = LevelsFrom(input, mode);
    const size_t size = static_cast<size_t>(nPalLookups) * 256;
    if (stop != 0) {
        // The meter asks to stop: no call after its false answer, and the build returns.
        const int32_t stopAt = stop % (nPalLookups + 1);
        std::vector<uint8_t> table(size, 0xEE);
        tableEngine = engine;
        ResetProgress(stopAt);
        BuildShadeTable(table, effect);
        FUZZ_CHECK(progressLog.sameThread);
        FUZZ_CHECK(!progressLog.calledAfterFalse);
        FUZZ_CHECK(!progressLog.done.empty() && progressLog.done.back() == stopAt);
        return;
    }

    std::vector<uint8_t> plain(size, 0xEE), fast(size, 0xEE);
    tableEngine = TableEngine{true, SearchPath::Scalar, 1};
    ResetProgress();
    BuildShadeTable(plain, effect);
    tableEngine = engine;
    ResetProgress();
    BuildShadeTable(fast, effect);
    CheckFullProgress(nPalLookups);
    FUZZ_CHECK(fast == plain);

    // Now and then all eight tables in one call, the rows of different
    // tables overlapping or not: each as when built alone.
    const uint8_t allMode = input.Byte();
    if (allMode % 2 == 1) {
        const int32_t translucency = static_cast<int8_t>(input.Byte()) * 3 + 128;
        static std::array<uint8_t, 65536> alone;
        BuildTranslucencyTable(alone, translucency);
        AllTables all;
        ResetProgress();
        BuildAllTables(translucency, TableOutput{CollectRows, BeginTable, EndTable, &all, allMode % 4 == 3});
        FUZZ_CHECK(all.inOrder && all.complete && all.begun == 8 && all.ended == 8);
        FUZZ_CHECK(progressLog.sameThread);
        FUZZ_CHECK(progressLog.done.size() == 257 + 7 * (static_cast<size_t>(nPalLookups) + 1));
        FUZZ_CHECK(std::equal(alone.begin(), alone.end(), all.tables[0].begin(), all.tables[0].end()));
        for (size_t n = 0; n < effectTable.size(); ++n)
            if (effectTable[n].effect == effect)
                FUZZ_CHECK(all.tables[n + 1] == plain);
        // One other table against its own build (each build makes the cell
        // lists again, the fuzz target's dearest step).
        const size_t other = input.Byte() % effectTable.size();
        std::vector<uint8_t> table(size, 0xEE);
        BuildShadeTable(table, effectTable[other].effect);
        FUZZ_CHECK(all.tables[other + 1] == table);
    }
}

// Stands in for the status screen's meter.
bool RecordProgress(int32_t done, int32_t total)
{
    if (std::this_thread::get_id() != mainThread)
        progressLog.sameThread = false;
    if (progressLog.answeredFalse)
        progressLog.calledAfterFalse = true;
    progressLog.done.push_back(done);
    progressLog.total = total;
    if (done == progressLog.answerFalseAt) {
        progressLog.answeredFalse = true;
        return false;
    }
    return done < total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mainThread = std::this_thread::get_id();
    SetProgressHandler(RecordProgress);
    FuzzInput input{data, size};
    const uint8_t operation = input.Byte();
    const TableEngine engine = EngineFrom(input.Byte());
    ReadPalette(input);
    ReadGamma(input);
    // A whole table costs a million searches or more in the instrumented
    // build: most inputs search directly, few build the translucency table.
    switch (operation % 8) {
    case 4:
    case 5:
    case 6:
        CheckShade(input, engine);
        break;
    case 7:
        CheckTranslucency(input, engine);
        break;
    default:
        CheckNearest(input);
        break;
    }
    return 0;
}
