// CRC-32 throughput of each path, on buffers that stay in cache (4 KiB to
// 1 MiB) and one that does not (64 MiB).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "reseal/crc32.h"

namespace {

const std::vector<uint8_t>& Data()
{
    // Built once, on the first call, which BM_Crc32 makes before its timing loop; the fixed seed
    // and the standard's exact definition of mt19937_64 give the same 64 MiB every run.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(size_t{64} << 20);
        std::mt19937_64 random(1);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }();
    return data;
}

void BM_Crc32(benchmark::State& state, Crc32Function path)
{
    // A prefix of the shared buffer, so no size in Sizes may exceed its 64 MiB; the largest is
    // exactly that.
    const std::span<const uint8_t> data(Data().data(), static_cast<size_t>(state.range(0)));
    uint32_t crc = 0;
    for (auto _ : state) {
        // Each result seeds the next call, so the calls form a dependent chain and the compiler
        // cannot fold them into one.
        crc = path(crc, data);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {int64_t{4} << 10, int64_t{64} << 10, int64_t{256} << 10, int64_t{1} << 20,
                         int64_t{64} << 20})
        b->Arg(size);
}

}  // namespace

// Each path forced; one the processor lacks runs as slice-by-8.
BENCHMARK_CAPTURE(BM_Crc32, table, Crc32FunctionFor(Crc32Path::Table))->Name("Crc32/table")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Crc32, slice8, Crc32FunctionFor(Crc32Path::Slice8))->Name("Crc32/slice-by-8")->Apply(Sizes);
#if HUEMILL_X86
BENCHMARK_CAPTURE(BM_Crc32, fold, Crc32FunctionFor(Crc32Path::Fold))->Name("Crc32/fold")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Crc32, wide, Crc32FunctionFor(Crc32Path::WideFold))->Name("Crc32/wide-fold")->Apply(Sizes);
#elif HUEMILL_ARM64
BENCHMARK_CAPTURE(BM_Crc32, armcrc, Crc32FunctionFor(Crc32Path::ArmCrc))->Name("Crc32/crc32-instructions")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Crc32, armfold, Crc32FunctionFor(Crc32Path::ArmFold))->Name("Crc32/pmull-fold")->Apply(Sizes);
#endif
// Times Crc32Extend itself rather than a path forced by name, to set beside the rows above.
BENCHMARK_CAPTURE(BM_Crc32, chosen, Crc32Extend)->Name("Crc32/chosen")->Apply(Sizes);

BENCHMARK_MAIN();
