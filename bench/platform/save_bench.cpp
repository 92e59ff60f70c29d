// What making a save durable costs: the tools' whole save (the new file
// synced before it takes the old name) against the same steps without the
// sync (a file of its own, written, closed, renamed over the old one), for
// the sizes huemill writes: a 64-level shade table (16 KiB), the
// translucency table (64 KiB), a 4096-level shade table (1 MiB). Each
// replaces a file of the same size, as a second run over old tables does.
//
//   SAVE_BENCH_DIR=/some/folder platform_save_bench
//
// bench/platform/save_sync.sh runs it on two disks side by side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/save.h"

namespace {

std::string Folder()
{
    const char* folder = std::getenv("SAVE_BENCH_DIR");
    return folder != nullptr && *folder != '\0' ? std::string(folder) + "/" : std::string();
}

std::vector<uint8_t> Content(int64_t size)
{
    std::vector<uint8_t> data(static_cast<size_t>(size));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

void BM_SaveSynced(benchmark::State& state)
{
    const std::string path = Folder() + "synced.plu";
    const std::vector<uint8_t> data = Content(state.range(0));
    std::string reason;
    if (!FileSave(path, data, reason))
        state.SkipWithError(reason.c_str());
    for (auto _ : state)
        if (!FileSave(path, data, reason)) {
            state.SkipWithError(reason.c_str());
            break;
        }
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

bool SaveWithoutSync(const std::string& path, const std::vector<uint8_t>& data)
{
    const std::string temporary = path + ".new";
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    bool written = ::write(descriptor, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    written = ::close(descriptor) == 0 && written;
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

void BM_SaveUnsynced(benchmark::State& state)
{
    const std::string path = Folder() + "unsynced.plu";
    const std::vector<uint8_t> data = Content(state.range(0));
    if (!SaveWithoutSync(path, data))
        state.SkipWithError("cannot write");
    for (auto _ : state)
        if (!SaveWithoutSync(path, data)) {
            state.SkipWithError("cannot write");
            break;
        }
    ::unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SaveSynced)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveUnsynced)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
