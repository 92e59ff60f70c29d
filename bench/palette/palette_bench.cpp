// Searches per second on each path, and whole tables on one thread and on all.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_palette.h"
#include "palette/color_match.h"
#include "palette/palette.h"
#include "palette/test_hooks.h"
#include "platform/cpu.h"

namespace {

// Times one path's matcher on 4,096 fixed queries. Table and matcher are asked for with the same
// path, and they and the queries are made before the loop, so only matching is timed.
void Search(benchmark::State& state, SearchPath path)
{
    LoadBenchPalette(7);
    MatchTable table;
    PrepareMatchTable(table, Palette, path);
    const MatchFunction match = MatchFunctionFor(path);
    constexpr size_t kQueries = 4096;
    std::vector<int32_t> red(kQueries), green(kQueries), blue(kQueries);
    uint32_t seed = 12345;
    for (size_t n = 0; n < kQueries; ++n) {
        // A linear congruential step, wrapping modulo 2^32. The low bits of such a generator
        // repeat soonest (the lowest just alternates), so the channels take the top three bytes
        // and leave the lowest out.
        seed = seed * 1664525 + 1013904223;
        red[n] = static_cast<int32_t>(seed >> 24);
        green[n] = static_cast<int32_t>((seed >> 16) & 0xFF);
        blue[n] = static_cast<int32_t>((seed >> 8) & 0xFF);
    }
    std::vector<uint8_t> out(kQueries);
    for (auto _ : state) {
        match(table, red.data(), green.data(), blue.data(), out.data(), kQueries);
        // With the clobber below, this makes the compiler treat out as read after each pass, so it
        // cannot drop the repeated identical calls.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kQueries);
}

// The search's preparation: the key table and the cell lists.
void Prepare(benchmark::State& state, SearchPath path)
{
    LoadBenchPalette(7);
    for (auto _ : state) {
        // Constructed inside the loop, so each iteration pays for filling a fresh table and
        // destroying it, not for refilling one already set up.
        MatchTable table;
        PrepareMatchTable(table, Palette, path);
        benchmark::DoNotOptimize(table.cells.get());
    }
}

void Translucency(benchmark::State& state, TableEngine engine)
{
    LoadBenchPalette(7);
    // The builder takes its engine from a global, not an argument, so the engine is swapped in for
    // the loop and put back after it.
    const TableEngine saved = tableEngine;
    tableEngine = engine;
    auto table = std::make_unique<std::array<uint8_t, 65536>>();
    for (auto _ : state) {
        BuildTranslucencyTable(*table, 96);
        benchmark::DoNotOptimize(table->data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 65536);
    tableEngine = saved;
}

void Shade(benchmark::State& state, TableEngine engine, int32_t levels, ColorEffect effect)
{
    LoadBenchPalette(7);
    const TableEngine saved = tableEngine;
    tableEngine = engine;
    // This global must agree with the buffer of levels * 256 bytes: 64 levels need 16,384 and
    // 65,536 need 16,777,216. Unlike the engine it is left set afterwards; each Shade run sets its
    // own.
    nPalLookups = levels;
    std::vector<uint8_t> table(static_cast<size_t>(levels) * 256);
    for (auto _ : state) {
        BuildShadeTable(table, effect);
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * levels * 256);
    tableEngine = saved;
}

}  // namespace

int main(int argc, char** argv)
{
    for (SearchPath path : kAllSearchPaths)
        if (SearchPathAvailable(path))
            benchmark::RegisterBenchmark((std::string("Search/") + SearchPathName(path)).c_str(), Search, path);

    for (SearchPath path : kAllSearchPaths)
        if (SearchPathAvailable(path))
            benchmark::RegisterBenchmark((std::string("Prepare/") + SearchPathName(path)).c_str(), Prepare, path)
                ->Unit(benchmark::kMicrosecond);
    const SearchPath best = BestSearchPath();
    const std::string bestName = SearchPathName(best);
    const std::string all = "threads:" + std::to_string(CpuThreadCount());
    const TableEngine plain{true, SearchPath::Scalar, 1};
    const TableEngine oneThread{false, best, 1};
    // A thread count of 0 leaves the number to the builder, so the label's figure is what
    // CpuThreadCount reports, not a count of threads seen running.
    const TableEngine allThreads{false, best, 0};

    benchmark::RegisterBenchmark("Translucency/plain", Translucency, plain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Translucency/" + bestName + "/threads:1").c_str(), Translucency, oneThread)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Translucency/" + bestName + "/" + all).c_str(), Translucency, allThreads)
        ->Unit(benchmark::kMillisecond);

    for (int32_t levels : {64, 65536}) {
        const std::string prefix = "Shade/GRAYISH/levels:" + std::to_string(levels) + "/";
        // The plain engine runs at 64 levels only; a table of 65,536 levels has 1,024 times as
        // many entries.
        if (levels == 64)
            benchmark::RegisterBenchmark((prefix + "plain").c_str(), Shade, plain, levels, GrayishEffect)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + bestName + "/threads:1").c_str(), Shade, oneThread, levels,
                                     GrayishEffect)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + bestName + "/" + all).c_str(), Shade, allThreads, levels,
                                     GrayishEffect)
            ->Unit(benchmark::kMillisecond);
    }
    // Initialize takes the library's own flags, such as a name filter, out of argv; the filter
    // then applies to the names registered above.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
