// What ProgressUpdate costs a table builder's loop: a million calls with the
// presenter on a pseudo-terminal, against the same calls with no terminal,
// against the meter's arithmetic alone, and against the same steps told in
// runs of a band (1,024 steps), as the table runner tells them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "platform/video.h"
#include "support/video_test.h"
#include "screen/screen.h"

namespace {

constexpr int32_t kTotal = 1'000'000;
constexpr int64_t kCalls = 1'000'000;

void RunMeter(benchmark::State& state)
{
    int32_t done = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ProgressUpdate(done, kTotal));
        if (++done == kTotal)
            done = 0;
    }
}

void BM_ProgressUpdate_PseudoTerminal(benchmark::State& state)
{
    if (!VideoTestAttachPseudoTerminal(25, 80)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    ScreenOpen();
    WindowPrint("Building translucency table");
    RunMeter(state);
    ScreenClose();
    VideoTestUseBuffer(25, 80);
}

void BM_ProgressUpdate_NoTerminal(benchmark::State& state)
{
    VideoTestUseBuffer(25, 80);
    ScreenOpen();
    WindowPrint("Building translucency table");
    RunMeter(state);
    ScreenClose();
}

void BM_ProgressUpdateThrough_Runs(benchmark::State& state)
{
    VideoTestUseBuffer(25, 80);
    ScreenOpen();
    WindowPrint("Building translucency table");
    int32_t done = 0;
    for (auto _ : state) {
        const int32_t to = std::min(done + 1024, kTotal - 1);
        benchmark::DoNotOptimize(ProgressUpdateThrough(done, to, kTotal));
        if (done == kTotal - 1)
            done = 0;
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    ScreenClose();
}

// The meter's arithmetic alone (two divisions by a total known only at run
// time): the floor under any ProgressUpdate.
void BM_MeterArithmeticOnly(benchmark::State& state)
{
    int32_t done = 0;
    int32_t total = kTotal;
    benchmark::DoNotOptimize(total);
    for (auto _ : state) {
        const int32_t filled = done * 32 / total;
        const int32_t percent = done * 100 / total;
        benchmark::DoNotOptimize(filled);
        benchmark::DoNotOptimize(percent);
        if (++done == kTotal)
            done = 0;
    }
}

}  // namespace

BENCHMARK(BM_ProgressUpdate_PseudoTerminal)->Iterations(kCalls);
BENCHMARK(BM_ProgressUpdate_NoTerminal)->Iterations(kCalls);
BENCHMARK(BM_MeterArithmeticOnly)->Iterations(kCalls);
BENCHMARK(BM_ProgressUpdateThrough_Runs)->Iterations(kCalls / 1024);

BENCHMARK_MAIN();
