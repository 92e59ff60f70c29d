// The default huemill job without the screen or files: the translucency
// table at 96 and the seven shade tables at 64 levels, over a fixed
// pseudo-random palette.
//
//   default_job [--engine=fast|plain] [--repeat=N] [--threads=N] [--times] [--checksum]
//
// --threads=N fixes the fast engine's thread count (0: as many as pay off);
// --times writes the time from the start to each table's end to standard
// error; --checksum prints a checksum of every byte built, to compare the
// engines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bench_palette.h"
#include "palette/palette.h"
#include "palette/test_hooks.h"

namespace {

uint32_t Fnv1a(uint32_t hash, const uint8_t* bytes, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        hash = (hash ^ bytes[n]) * 16777619u;
    return hash;
}

// Each table's rows come in order, so each gets a running hash of its own.
struct Job {
    std::array<uint32_t, 8> hashes;
    bool times = false;
    std::chrono::steady_clock::time_point start;
};

void HashRows(void* context, int32_t table, int32_t, std::span<const uint8_t> rows)
{
    auto& job = *static_cast<Job*>(context);
    job.hashes[static_cast<size_t>(table)] = Fnv1a(job.hashes[static_cast<size_t>(table)], rows.data(), rows.size());
}

// The time from the start of the call to each table's end.
void Lap(void* context, int32_t table, bool)
{
    auto& job = *static_cast<Job*>(context);
    if (job.times)
        std::fprintf(stderr, "%-22s %8.1f us\n", table == 0 ? "translucency" : effectTable[static_cast<size_t>(table - 1)].name,
                     std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - job.start).count());
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 1;
    bool times = false;
    bool checksum = false;
    for (int n = 1; n < argc; ++n) {
        const std::string_view argument = argv[n];
        if (argument == "--engine=plain") {
            tableEngine = TableEngine{true, SearchPath::Scalar, 1};
        } else if (argument == "--engine=fast") {
            tableEngine = TableEngine{};
        } else if (argument.starts_with("--threads=")) {
            tableEngine.threads = static_cast<unsigned>(std::atoi(argv[n] + 10));
        } else if (argument == "--checksum") {
            checksum = true;
        } else if (argument == "--times") {
            times = true;
        } else if (argument.starts_with("--repeat=")) {
            repeat = std::atoi(argv[n] + 9);
        } else {
            std::fprintf(stderr, "usage: default_job [--engine=fast|plain] [--repeat=N] [--threads=N] [--times] [--checksum]\n");
            return 2;
        }
    }
    LoadBenchPalette(20240601);
    nPalLookups = 64;
    Job job;
    job.times = times;
    for (int run = 0; run < repeat; ++run) {
        job.hashes.fill(2166136261u);
        job.start = std::chrono::steady_clock::now();
        // As huemill does: the eight tables in one call, each table's rows
        // in order, tables overlapping.
        BuildAllTables(96, TableOutput{HashRows, nullptr, Lap, &job, true});
    }
    uint32_t hash = 2166136261u;
    for (uint32_t tableHash : job.hashes)
        hash = Fnv1a(hash, reinterpret_cast<const uint8_t*>(&tableHash), sizeof tableHash);
    if (checksum)
        std::printf("%08x\n", hash);
    return 0;
}
