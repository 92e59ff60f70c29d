// The default huemill job without the screen or files: the translucency
// table at 96 and the seven shade tables at 64 levels, over a fixed
// pseudo-random palette.
//
//   default_job [--engine=fast|plain] [--repeat=N] [--threads=N] [--times] [--checksum]
//
// --threads=N fixes the fast engine's thread count (0: as many as pay off);
// --times writes each table's build time to standard error; --checksum
// prints a checksum of every byte built, to compare the engines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "bench_palette.h"
#include "palette/palette.h"
#include "palette/table_engine.h"

namespace {

uint32_t Fnv1a(uint32_t hash, const uint8_t* bytes, size_t count)
{
    for (size_t n = 0; n < count; ++n)
        hash = (hash ^ bytes[n]) * 16777619u;
    return hash;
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
    auto translucency = std::make_unique<std::array<uint8_t, 65536>>();
    std::vector<uint8_t> shades(static_cast<size_t>(nPalLookups) * 256);
    uint32_t hash = 2166136261u;
    auto start = std::chrono::steady_clock::now();
    const auto lap = [&](const char* name) {
        const auto now = std::chrono::steady_clock::now();
        if (times)
            std::fprintf(stderr, "%-12s %8.1f us\n", name,
                         std::chrono::duration<double, std::micro>(now - start).count());
        start = now;
    };
    for (int run = 0; run < repeat; ++run) {
        BuildTranslucencyTable(*translucency, 96);
        lap("translucency");
        if (checksum)
            hash = Fnv1a(hash, translucency->data(), translucency->size());
        BuildShadeTablesAhead();  // as huemill does; nothing for the plain loops
        lap("ahead");
        for (const EffectEntry& entry : effectTable) {
            BuildShadeTable(shades, entry.effect);
            lap(entry.name);
            if (checksum)
                hash = Fnv1a(hash, shades.data(), shades.size());
        }
    }
    if (checksum)
        std::printf("%08x\n", hash);
    return 0;
}
