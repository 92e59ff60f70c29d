// CRC-32 throughput of each path beside zlib's, on buffers that stay in cache
// (4 KiB to 1 MiB) and one that does not (64 MiB).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "reseal/crc32.h"

namespace {

const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(size_t{64} << 20);
        std::mt19937_64 random(1);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }();
    return data;
}

template <uint32_t (*Path)(uint32_t, std::span<const uint8_t>)>
void BM_Crc32(benchmark::State& state)
{
    const std::span<const uint8_t> data(Data().data(), static_cast<size_t>(state.range(0)));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = Path(crc, data);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    const std::vector<uint8_t>& data = Data();
    const auto length = static_cast<uInt>(state.range(0));
    uLong crc = 0;
    for (auto _ : state) {
        crc = crc32(crc, data.data(), length);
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

BENCHMARK(BM_Crc32<Crc32Table>)->Name("Crc32/table")->Apply(Sizes);
BENCHMARK(BM_Crc32<Crc32Slice8>)->Name("Crc32/slice-by-8")->Apply(Sizes);
BENCHMARK(BM_Crc32<Crc32Fold>)->Name("Crc32/fold")->Apply(Sizes);
BENCHMARK(BM_Crc32<Crc32WideFold>)->Name("Crc32/wide-fold")->Apply(Sizes);
BENCHMARK(BM_Crc32<Crc32Extend>)->Name("Crc32/chosen")->Apply(Sizes);
BENCHMARK(BM_Crc32_Zlib)->Name("Crc32/zlib")->Apply(Sizes);

BENCHMARK_MAIN();
