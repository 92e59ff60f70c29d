#include "palette/row_runner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "palette/progress.h"
#include "platform/wait.h"

// Shared by the threads of one table; each field that others poll has its
// own cache line, so the calling thread's announcing does not slow them.
struct RowProgress {
    alignas(64) std::atomic<int32_t> completed = 0;  // rows written by all threads
    alignas(64) std::atomic<int32_t> nextBand = 0;
    alignas(64) std::atomic<bool> stop = false;  // TableProgress asked to end early
    alignas(64) std::atomic<int32_t> flushed = 0;  // rows handed to flush so far
    alignas(64) std::atomic<int32_t> nextBeside = 0;  // items of work beside the table
    alignas(64) std::atomic<int32_t> besideDone = 0;
    alignas(64) int32_t total = 0;
    int32_t bandRows = 1;
    int32_t bands = 0;
    RowWork work = nullptr;
    RowFlush flush = nullptr;  // null: the table is kept whole by the work
    bool metered = true;       // false: work of no table's own, no TableProgress
    int32_t windowRows = 0;
    std::unique_ptr<std::atomic<uint8_t>[]> bandDone;  // with flush: 1 once a band is written
    void* job = nullptr;
    int32_t besideCount = 0;
    BesideWork beside = nullptr;
    void* besideJob = nullptr;
    // The calling thread's own state.
    int32_t announced = 0;     // its last TableProgress done
    bool goOn = true;          // its last TableProgress answer
    int32_t flushedBands = 0;  // bands handed to flush
};

namespace {

// The helper threads, started on first use and never ended: between
// tables they sleep on `opened`, and they end with the process. A helper
// takes a seat under the lock and counts itself in `working` until it has
// left the table, so no helper touches a table after its build returned.
struct RowPool {
    std::mutex lock;
    std::condition_variable opened;  // a table with free seats is open
    std::condition_variable idle;    // `working` fell to 0
    RowProgress* table = nullptr;    // the open table, if any
    int32_t seats = 0;               // helpers the open table still takes
    int32_t working = 0;             // helpers inside a table
    unsigned helpers = 0;            // threads started or being started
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
        AtomicNotifyOne(reporter.progress->completed);
}

// TableProgress, or its answers where the work is no table of its own.
bool Meter(const RowProgress& progress, int32_t done)
{
    return progress.metered ? TableProgress(done, progress.total) : done < progress.total;
}

// Calling thread only: one TableProgress per row counted, up to `upTo`.
void Announce(RowProgress& progress, int32_t upTo)
{
    // With a flush, the last call waits for the last flush, as in a plain
    // loop that writes as it goes.
    if (progress.flush != nullptr && progress.flushedBands < progress.bands)
        upTo = std::min(upTo, progress.total - 1);
    while (progress.goOn && progress.announced < upTo)
        progress.goOn = Meter(progress, ++progress.announced);
    if (!progress.goOn && progress.announced < progress.total) {
        progress.stop.store(true, std::memory_order_relaxed);
        // Helpers waiting for room in the window look at `stop` once woken.
        progress.flushed.store(progress.total, std::memory_order_release);
        AtomicNotifyAll(progress.flushed);
    }
}

void Announce(RowProgress& progress) { Announce(progress, progress.completed.load(std::memory_order_acquire)); }

int32_t BandEnd(const RowProgress& progress, int32_t band)
{
    return std::min(progress.total, (band + 1) * progress.bandRows);
}

// Calling thread only: hands on the finished bands that follow the last
// one handed on, consecutive ones in one call.
void FlushReady(RowProgress& progress)
{
    if (progress.stop.load(std::memory_order_relaxed))
        return;
    const int32_t first = progress.flushedBands;
    int32_t last = first;
    while (last < progress.bands && progress.bandDone[last].load(std::memory_order_acquire) != 0)
        ++last;
    if (last == first)
        return;
    const int32_t end = BandEnd(progress, last - 1);
    progress.flush(progress.job, first * progress.bandRows, end);
    progress.flushedBands = last;
    progress.flushed.store(end, std::memory_order_release);
    AtomicNotifyAll(progress.flushed);
}

// Waits until the rows before `end` fit the window; false when the table stops.
bool AwaitWindow(RowProgress& progress, int32_t end)
{
    const int32_t needed = end - progress.windowRows;
    int32_t flushed = progress.flushed.load(std::memory_order_acquire);
    while (flushed < needed && !progress.stop.load(std::memory_order_relaxed)) {
        AtomicWait(progress.flushed, flushed);
        flushed = progress.flushed.load(std::memory_order_acquire);
    }
    return !progress.stop.load(std::memory_order_relaxed);
}

void RunBand(RowProgress& progress, int32_t band, RowReporter& reporter)
{
    const int32_t begin = band * progress.bandRows;
    progress.work(progress.job, begin, BandEnd(progress, band), reporter);
    if (progress.flush != nullptr) {
        progress.bandDone[band].store(1, std::memory_order_release);
        Count(reporter);  // wakes the calling thread to flush it
    }
}

RowReporter ReporterFor(RowProgress& progress, bool announces)
{
    if (announces)
        return {&progress, true, 0, 1};
    // With a flush, helpers count only when a band is done, after marking
    // it: the calling thread, woken by the count, then always finds the
    // band to flush. (A count in mid-band could wake it just before the
    // mark, and it would sleep again with the band unflushed.)
    if (progress.flush != nullptr)
        return {&progress, false, 0, INT32_MAX};
    // Otherwise in batches, about 1,024 per table, so the shared counter's
    // cache line stays quiet.
    return {&progress, false, 0, std::max<int32_t>(1, progress.total / 1024)};
}

void RunBands(RowProgress& progress, bool announces)
{
    RowReporter reporter = ReporterFor(progress, announces);
    while (!progress.stop.load(std::memory_order_relaxed)) {
        const int32_t band = progress.nextBand.fetch_add(1, std::memory_order_relaxed);
        if (band >= progress.bands)
            break;
        if (progress.flush != nullptr && !AwaitWindow(progress, BandEnd(progress, band)))
            break;
        RunBand(progress, band, reporter);
        if (announces && progress.flush != nullptr)
            FlushReady(progress);
        // A helper woken onto the calling thread's processor would wait a
        // whole time slice for it: let it in.
        if (announces && progress.bands > 1)
            std::this_thread::yield();
    }
    Count(reporter);
}

// Takes items beside the table until none is left. They ignore `stop`:
// the caller relies on every item being done.
void RunBeside(RowProgress& progress)
{
    for (;;) {
        const int32_t item = progress.nextBeside.fetch_add(1, std::memory_order_relaxed);
        if (item >= progress.besideCount)
            return;
        progress.beside(progress.besideJob, item);
        if (progress.besideDone.fetch_add(1, std::memory_order_release) + 1 == progress.besideCount)
            AtomicNotifyAll(progress.besideDone);
    }
}

// Calling thread: does the items no helper took, then waits for the rest.
void FinishBeside(RowProgress& progress)
{
    RunBeside(progress);
    for (int32_t done = progress.besideDone.load(std::memory_order_acquire); done < progress.besideCount;
         done = progress.besideDone.load(std::memory_order_acquire))
        AtomicWait(progress.besideDone, done);
}

// Calling thread, flushing: takes the next band only when the window has
// room for it already, since no one else would make room.
bool RunOwnBand(RowProgress& progress)
{
    int32_t band = progress.nextBand.load(std::memory_order_relaxed);
    while (band < progress.bands && !progress.stop.load(std::memory_order_relaxed)) {
        if (BandEnd(progress, band) - progress.windowRows > progress.flushed.load(std::memory_order_relaxed))
            return false;
        if (progress.nextBand.compare_exchange_weak(band, band + 1, std::memory_order_relaxed)) {
            RowReporter reporter = ReporterFor(progress, true);
            RunBand(progress, band, reporter);
            return true;
        }
    }
    return false;
}

// Calling thread, flushing, while helpers compute: flushes what is ready,
// then announces, so the last call comes after the last flush; computes a
// band itself when nothing else is to be done.
void FlushAndAnnounce(RowProgress& progress)
{
    for (;;) {
        const int32_t seen = progress.completed.load(std::memory_order_acquire);
        FlushReady(progress);
        Announce(progress, seen);
        if (!progress.goOn || (progress.announced == progress.total && progress.flushedBands == progress.bands))
            return;
        if (!RunOwnBand(progress))
            AtomicWait(progress.completed, seen);
    }
}

void HelperLoop()
{
    RowPool& pool = Pool();
    std::unique_lock lock(pool.lock);
    for (;;) {
        pool.opened.wait(lock, [&] { return pool.table != nullptr && pool.seats > 0; });
        --pool.seats;
        ++pool.working;
        RowProgress* table = pool.table;
        lock.unlock();
        // Items beside first: each is long and whole, so starting them early
        // keeps them from trailing the table's bands.
        RunBeside(*table);
        RunBands(*table, false);
        lock.lock();
        if (--pool.working == 0)
            pool.idle.notify_all();
    }
}

void ForgetHelpers(unsigned count)
{
    RowPool& pool = Pool();
    std::lock_guard lock(pool.lock);
    pool.helpers -= count;
}

void StartHelpers(unsigned count)
{
    for (unsigned n = 0; n < count; ++n) {
        try {
            std::thread(HelperLoop).detach();
        } catch (const std::exception&) {
            // Fewer helpers: the bands are shared among those there are.
            ForgetHelpers(count - n);
            return;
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
        std::lock_guard lock(pool.lock);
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
        ForgetHelpers(missing);  // no thread at all: the calling thread does every band
    }
}

// Opens the table to up to `seats` helpers and wakes that many.
void OpenTable(RowProgress& progress, unsigned seats)
{
    RowPool& pool = Pool();
    {
        std::lock_guard lock(pool.lock);
        pool.table = &progress;
        pool.seats = static_cast<int32_t>(seats);
    }
    for (unsigned n = 0; n < seats; ++n)
        pool.opened.notify_one();
}

// Helpers still to come skip the table, those inside leave before
// `progress` goes out of scope.
void CloseTable(RowProgress& progress)
{
    progress.stop.store(true);
    RowPool& pool = Pool();
    std::unique_lock lock(pool.lock);
    pool.table = nullptr;
    pool.seats = 0;
    pool.idle.wait(lock, [&] { return pool.working == 0; });
}

void Run(RowProgress& progress, unsigned threads)
{
    // One table at a time: the pool serves one.
    static std::mutex building;
    std::lock_guard buildLock(building);

    const int32_t total = progress.total;
    progress.bandRows = std::clamp(progress.bandRows, 1, total);
    progress.bands = (total - 1) / progress.bandRows + 1;
    threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(progress.bands + progress.besideCount));
    if (progress.flush != nullptr) {
        progress.windowRows = std::max(progress.windowRows, progress.bandRows);
        progress.bandDone = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(progress.bands));
    }

    progress.goOn = Meter(progress, 0);
    if (!progress.goOn) {
        FinishBeside(progress);
        return;
    }
    if (threads == 1) {
        RunBands(progress, true);
        if (progress.flush != nullptr)
            Announce(progress);
        FinishBeside(progress);
        return;
    }

    EnsureHelpers(threads - 1);
    OpenTable(progress, threads - 1);
    if (progress.flush != nullptr) {
        FlushAndAnnounce(progress);
    } else {
        RunBands(progress, true);
        Announce(progress);
        // No band left: help with the items beside rather than wait.
        RunBeside(progress);
        Announce(progress);
        while (progress.goOn && progress.announced < total) {
            AtomicWait(progress.completed, progress.announced);
            Announce(progress);
        }
    }
    FinishBeside(progress);
    CloseTable(progress);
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

namespace {

void SetRows(RowProgress& progress, int32_t total, int32_t bandRows, RowWork work, void* job)
{
    progress.total = total;
    progress.bandRows = bandRows;
    progress.work = work;
    progress.job = job;
}

}  // namespace

void StartRowHelpers(unsigned threads)
{
    if (threads > 1)
        EnsureHelpers(threads - 1);
}

void RunRows(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job)
{
    RowProgress progress;
    SetRows(progress, total, bandRows, work, job);
    Run(progress, threads);
}

void RunRowsQuietly(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job)
{
    RowProgress progress;
    SetRows(progress, total, bandRows, work, job);
    progress.metered = false;
    Run(progress, threads);
}

void RunRowsBeside(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job,
                   int32_t besideCount, BesideWork beside, void* besideJob)
{
    RowProgress progress;
    SetRows(progress, total, bandRows, work, job);
    progress.besideCount = std::max(besideCount, 0);
    progress.beside = beside;
    progress.besideJob = besideJob;
    Run(progress, threads);
}

void RunRowsFlushed(int32_t total, int32_t bandRows, unsigned threads, RowWork work, RowFlush flush,
                    int32_t windowRows, void* job)
{
    RowProgress progress;
    SetRows(progress, total, bandRows, work, job);
    progress.flush = flush;
    progress.windowRows = windowRows;
    Run(progress, threads);
}
