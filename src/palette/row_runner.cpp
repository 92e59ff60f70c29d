#include "palette/row_runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "palette/progress.h"

// Shared by the threads of one table; each field that others poll has its
// own cache line, so the calling thread's announcing does not slow them.
struct RowProgress {
    alignas(64) std::atomic<int32_t> completed = 0;  // rows written by all threads
    alignas(64) std::atomic<int32_t> nextBand = 0;
    alignas(64) std::atomic<bool> stop = false;  // TableProgress asked to end early
    alignas(64) int32_t total = 0;
    int32_t bandRows = 1;
    int32_t bands = 0;
    RowWork work = nullptr;
    void* job = nullptr;
    int32_t announced = 0;  // the calling thread's last TableProgress done
    bool goOn = true;       // the calling thread's last TableProgress answer
};

namespace {

// Tables tend to come in quick succession (huemill builds eight in a row),
// and waking a sleeping thread costs more than a small table's share, so
// helpers and the calling thread poll for a while before they sleep.
constexpr auto kPollBeforeSleep = std::chrono::milliseconds(3);

// The helper threads, started on first use and never ended: they poll or
// sleep between tables and end with the process. No lock: a helper counts
// itself in `working` before it looks at `table`, and the calling thread
// clears `table` before it waits for `working` to reach 0, so no helper
// touches a table after its build has returned.
struct RowPool {
    std::atomic<uint64_t> opened = 0;         // tables opened so far
    std::atomic<RowProgress*> table = nullptr;  // the open table, if any
    std::atomic<int32_t> seats = 0;           // helpers the open table still takes
    std::atomic<int32_t> working = 0;         // helpers looking at or inside a table
    std::mutex starting;
    unsigned helpers = 0;  // threads started, guarded by `starting`
};

RowPool& Pool()
{
    static RowPool* pool = new RowPool;
    return *pool;
}

void Count(RowReporter& reporter)
{
    if (reporter.pending == 0)
        return;
    reporter.progress->completed.fetch_add(reporter.pending, std::memory_order_release);
    reporter.pending = 0;
    if (!reporter.announces)
        reporter.progress->completed.notify_one();
}

// Calling thread only: one TableProgress per row counted so far.
void Announce(RowProgress& progress)
{
    const int32_t completed = progress.completed.load(std::memory_order_acquire);
    while (progress.goOn && progress.announced < completed)
        progress.goOn = TableProgress(++progress.announced, progress.total);
    if (!progress.goOn && progress.announced < progress.total)
        progress.stop.store(true, std::memory_order_relaxed);
}

void RunBands(RowProgress& progress, bool announces)
{
    // Helpers count in batches, about 1,024 per table, so the shared
    // counter's cache line stays quiet.
    RowReporter reporter{&progress, announces, 0, announces ? 1 : std::max<int32_t>(1, progress.total / 1024)};
    while (!progress.stop.load(std::memory_order_relaxed)) {
        const int32_t band = progress.nextBand.fetch_add(1, std::memory_order_relaxed);
        if (band >= progress.bands)
            break;
        const int32_t begin = band * progress.bandRows;
        const int32_t end = std::min(progress.total, begin + progress.bandRows);
        progress.work(progress.job, begin, end, reporter);
        // A helper woken onto the calling thread's processor would wait a
        // whole time slice for it: let it in.
        if (announces && progress.bands > 1)
            std::this_thread::yield();
    }
    Count(reporter);
}

void HelperLoop()
{
    RowPool& pool = Pool();
    uint64_t seen = 0;
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + kPollBeforeSleep;
        while (pool.opened.load() == seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        pool.opened.wait(seen);
        seen = pool.opened.load();
        pool.working.fetch_add(1);
        RowProgress* table = pool.table.load();
        if (table != nullptr && pool.seats.fetch_sub(1) > 0)
            RunBands(*table, false);
        pool.working.fetch_sub(1);
    }
}

void StartHelpers(unsigned count)
{
    for (unsigned n = 0; n < count; ++n) {
        try {
            std::thread(HelperLoop).detach();
        } catch (const std::exception&) {
            return;  // fewer helpers: the bands are shared among those there are
        }
    }
}

// Starts helpers up to `count`. One starter thread starts the rest, so the
// calling thread goes on at once and helpers join the open table as they
// come. (Starting them from several threads at once is slower: the starts
// contend in the kernel.)
void EnsureHelpers(unsigned count)
{
    RowPool& pool = Pool();
    unsigned missing;
    {
        std::lock_guard lock(pool.starting);
        if (pool.helpers >= count)
            return;
        missing = count - pool.helpers;
        pool.helpers = count;
    }
    try {
        std::thread([missing] {
            StartHelpers(missing - 1);
            HelperLoop();
        }).detach();
    } catch (const std::exception&) {
        // No thread at all: the calling thread does every band.
    }
}

}  // namespace

bool ReportRow(RowReporter& reporter)
{
    ++reporter.pending;
    if (reporter.announces) {
        Count(reporter);
        Announce(*reporter.progress);
    } else if (reporter.pending >= reporter.batch) {
        Count(reporter);
    }
    return !reporter.progress->stop.load(std::memory_order_relaxed);
}

void RunRows(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job)
{
    // One table at a time: the pool serves one.
    static std::mutex building;
    std::lock_guard buildLock(building);

    RowProgress progress;
    progress.total = total;
    progress.bandRows = std::clamp(bandRows, 1, total);
    progress.bands = (total - 1) / progress.bandRows + 1;
    progress.work = work;
    progress.job = job;
    threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(progress.bands));

    progress.goOn = TableProgress(0, total);
    if (!progress.goOn)
        return;
    if (threads == 1) {
        RunBands(progress, true);
        return;
    }

    RowPool& pool = Pool();
    EnsureHelpers(threads - 1);
    pool.seats.store(static_cast<int32_t>(threads - 1));
    pool.table.store(&progress);
    pool.opened.fetch_add(1);
    pool.opened.notify_all();

    RunBands(progress, true);
    const auto deadline = std::chrono::steady_clock::now() + kPollBeforeSleep;
    Announce(progress);
    while (progress.goOn && progress.announced < total) {
        if (std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        else
            progress.completed.wait(progress.announced, std::memory_order_acquire);
        Announce(progress);
    }

    // Close the table: helpers still to come skip it, those inside leave
    // before `progress` goes out of scope.
    pool.table.store(nullptr);
    progress.stop.store(true);
    while (pool.working.load() != 0)
        std::this_thread::yield();
}
