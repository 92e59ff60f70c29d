#include "palette/row_runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "palette/progress.h"
#include "platform/wait.h"

RowThreadStarter rowThreadStarter = StartRowThread;

namespace {

struct Band {
    int32_t table, begin, end;
};

// A buffer of one thread: busy from the band computed into it until that
// band is handed on, by whichever thread hands it on.
struct Slot {
    uint8_t* data = nullptr;
    std::atomic<bool> busy = false;
};

// Bands a thread may have finished but not yet handed on, so that a slow
// band holds up the hand-on of later ones but not their computing.
constexpr int32_t kSlotsPerThread = 4;

struct TableState {
    std::atomic<int32_t> handedOn = 0;  // rows handed to output, or skipped once stopped
    std::atomic<int32_t> nextBand = 0;  // the table's first band not handed on (index into bands)
    std::atomic<bool> handing = false;  // a thread is handing bands on
    std::atomic<bool> stop = false;
    int32_t lastBand = 0;  // one past the table's last band
};

struct Run {
    const RowTables* spec = nullptr;
    std::vector<Band> bands;           // in the order they are taken
    std::vector<int32_t> tableBands;   // per table, its bands' positions in `bands`, in row order
    std::unique_ptr<std::atomic<Slot*>[]> parked;  // per position in tableBands: the finished band
    std::unique_ptr<int32_t[]> positionOf;         // per band taken: its position in tableBands
    std::unique_ptr<TableState[]> tables;
    size_t bufferBytes = 0;             // the largest band
    std::atomic<int32_t> next = 0;      // the next band to take
    std::atomic<int32_t> events = 0;    // bumped when a band is handed on: what waiters sleep on
    std::atomic<int32_t> sleepers = 0;  // threads asleep on events: only they need a wake-up
};

// Sleeps until events moves on from `seen`. Counting sleepers spares the
// system call of a wake-up nobody waits for; sequentially consistent, so
// either the sleeper sees the new count or the waker sees the sleeper.
void AwaitEvent(Run& run, int32_t seen)
{
    run.sleepers.fetch_add(1);
    if (run.events.load() == seen)
        AtomicWait(run.events, seen);
    run.sleepers.fetch_sub(1);
}

void SignalEvent(Run& run)
{
    run.events.fetch_add(1);
    if (run.sleepers.load() > 0)
        AtomicNotifyAll(run.events);
}

bool TableComplete(const Run& run, size_t table)
{
    return run.tables[table].handedOn.load() == run.spec->rows[table];
}

// Hands on the parked bands that follow the table's last handed-on one.
// One thread at a time per table; a band parked while another thread
// hands on is seen by that thread's last look, or handed on here.
void HandOn(Run& run, size_t t)
{
    TableState& table = run.tables[t];
    for (;;) {
        if (!run.spec->overlap && t > 0 && !TableComplete(run, t - 1))
            return;  // the table before will hand this one on once complete
        if (table.nextBand.load() == table.lastBand || table.handing.exchange(true))
            return;
        bool handed = false;
        for (int32_t n = table.nextBand.load(); n < table.lastBand; ++n) {
            Slot* slot = run.parked[static_cast<size_t>(n)].load();
            if (slot == nullptr)
                break;
            const Band& band = run.bands[static_cast<size_t>(run.tableBands[static_cast<size_t>(n)])];
            if (!table.stop.load())
                run.spec->output(run.spec->job, band.table, band.begin,
                                 std::span<const uint8_t>(slot->data, static_cast<size_t>(band.end - band.begin) * 256));
            run.parked[static_cast<size_t>(n)].store(nullptr);
            slot->busy.store(false);
            table.nextBand.store(n + 1);
            table.handedOn.store(band.end);
            handed = true;
        }
        table.handing.store(false);
        if (handed)
            SignalEvent(run);
        const int32_t n = table.nextBand.load();
        if (n == table.lastBand || run.parked[static_cast<size_t>(n)].load() == nullptr)
            break;
    }
    // A complete table lets the next one be handed on.
    if (!run.spec->overlap && t + 1 < run.spec->rows.size() && TableComplete(run, t))
        HandOn(run, t + 1);
}

// A thread's buffers for one run.
struct Slots {
    std::vector<uint8_t> memory;
    std::array<Slot, kSlotsPerThread> slots;
    explicit Slots(size_t bytes) : memory(bytes * kSlotsPerThread)
    {
        for (size_t n = 0; n < slots.size(); ++n)
            slots[n].data = memory.data() + n * bytes;
    }
};

Slot* FreeSlot(Slots& own)
{
    for (Slot& slot : own.slots)
        if (!slot.busy.load())
            return &slot;
    return nullptr;
}

// Takes and computes the next band, parks it and hands on what is ready;
// false when no band is left. Waits for a free buffer first, so that a
// band once taken is never held up.
bool DoNextBand(Run& run, Slots& own)
{
    Slot* slot = FreeSlot(own);
    while (slot == nullptr) {
        const int32_t seen = run.events.load();
        slot = FreeSlot(own);
        if (slot == nullptr)
            AwaitEvent(run, seen);
    }
    const int32_t n = run.next.fetch_add(1, std::memory_order_relaxed);
    if (n >= static_cast<int32_t>(run.bands.size()))
        return false;
    const Band& band = run.bands[static_cast<size_t>(n)];
    TableState& table = run.tables[static_cast<size_t>(band.table)];
    if (!table.stop.load(std::memory_order_relaxed))
        run.spec->work(run.spec->job, band.table, band.begin, band.end, slot->data, nullptr);
    slot->busy.store(true);
    run.parked[static_cast<size_t>(run.positionOf[static_cast<size_t>(n)])].store(slot);
    HandOn(run, static_cast<size_t>(band.table));
    return true;
}

// Takes bands until none is left, then waits for its buffers to be handed on.
void HelpRun(Run& run)
{
    Slots own(run.bufferBytes);
    while (DoNextBand(run, own)) {
    }
    for (;;) {
        const int32_t seen = run.events.load();
        bool busy = false;
        for (const Slot& slot : own.slots)
            busy |= slot.busy.load();
        if (!busy)
            return;
        AwaitEvent(run, seen);
    }
}

// Helpers sleep on `wake` until a run has seats; `working` counts those
// inside one, so none touches a run after it returned.
struct Pool {
    std::mutex lock;
    std::condition_variable wake, idle;
    Run* run = nullptr;
    int32_t seats = 0;
    int32_t working = 0;
    unsigned wanted = 0;          // helpers asked for
    unsigned started = 0;         // helpers started or being started
    std::atomic<int32_t> up = 0;  // helpers that have run
};

Pool& ThePool()
{
    static Pool* pool = new Pool;  // never destroyed: helpers sleep in it until the process ends
    return *pool;
}

void HelperLoop();

// Each new helper starts the next, so the calling thread starts only one.
// A new thread waits on its creator's processor until that one sleeps, so
// the creator sleeps until it has run; woken, the creator moves to an idle
// processor.
void StartNextHelper()
{
    Pool& pool = ThePool();
    {
        std::lock_guard hold(pool.lock);
        if (pool.started >= pool.wanted)
            return;
        ++pool.started;
    }
    const int32_t up = pool.up.load();
    if (!rowThreadStarter(HelperLoop)) {
        std::lock_guard hold(pool.lock);
        --pool.started;
        pool.wanted = pool.started;  // no more: the runs share the helpers there are
        return;
    }
    while (pool.up.load() == up)
        AtomicWait(pool.up, up);
}

void HelperLoop()
{
    Pool& pool = ThePool();
    pool.up.fetch_add(1);
    AtomicNotifyAll(pool.up);
    StartNextHelper();
    std::unique_lock hold(pool.lock);
    for (;;) {
        pool.wake.wait(hold, [&] { return pool.run != nullptr && pool.seats > 0; });
        --pool.seats;
        ++pool.working;
        Run* run = pool.run;
        hold.unlock();
        HelpRun(*run);
        hold.lock();
        if (--pool.working == 0)
            pool.idle.notify_all();
    }
}

// The calling thread's meter over one band of its own, or over a whole
// table on one thread.
}  // namespace

struct RowMeter {
    int32_t total = 0;
    int32_t announced = 0;
    int32_t written = 0;
    bool goOn = true;
};

namespace {

// Announces up to `upTo` rows; the last call waits for the last hand-on.
void Announce(RowMeter& meter, int32_t upTo, bool allHandedOn)
{
    if (!allHandedOn)
        upTo = std::min(upTo, meter.total - 1);
    while (meter.goOn && meter.announced < upTo)
        meter.goOn = TableProgress(++meter.announced, meter.total);
}

bool StartTable(const RowTables& spec, RowMeter& meter, int32_t table)
{
    meter = RowMeter{spec.rows[static_cast<size_t>(table)], 0, 0, true};
    if (spec.begin != nullptr)
        spec.begin(spec.job, table);
    meter.goOn = TableProgress(0, meter.total);
    return meter.goOn;
}

void EndTable(const RowTables& spec, const RowMeter& meter, int32_t table)
{
    if (spec.end != nullptr)
        spec.end(spec.job, table, meter.announced == meter.total);
}

// One thread: the bands in order, the meter between rows as in a plain loop.
void RunAlone(Run& run)
{
    const RowTables& spec = *run.spec;
    std::vector<uint8_t> buffer(run.bufferBytes);
    RowMeter meter;
    int32_t current = -1;
    for (const Band& band : run.bands) {
        if (band.table != current) {
            if (current >= 0)
                EndTable(spec, meter, current);
            current = band.table;
            StartTable(spec, meter, current);
        }
        if (!meter.goOn)
            continue;
        spec.work(spec.job, band.table, band.begin, band.end, buffer.data(), &meter);
        if (!meter.goOn)
            continue;
        spec.output(spec.job, band.table, band.begin,
                    std::span<const uint8_t>(buffer.data(), static_cast<size_t>(band.end - band.begin) * 256));
        Announce(meter, band.end, band.end == meter.total);
    }
    EndTable(spec, meter, current);
}

// Several threads: the calling thread meters the tables in turn, and takes
// a band itself when no table of its has a row to announce.
void RunShared(Run& run, unsigned helpers)
{
    const RowTables& spec = *run.spec;
    Pool& pool = ThePool();
    {
        std::lock_guard hold(pool.lock);
        pool.run = &run;
        pool.seats = static_cast<int32_t>(helpers);
    }
    pool.wake.notify_all();

    Slots own(run.bufferBytes);
    bool bandsLeft = true;
    const auto tableCount = static_cast<int32_t>(spec.rows.size());
    RowMeter meter;
    StartTable(spec, meter, 0);
    for (int32_t current = 0; current < tableCount;) {
        TableState& table = run.tables[static_cast<size_t>(current)];
        const int32_t seen = run.events.load(std::memory_order_acquire);
        const int32_t handedOn = table.handedOn.load(std::memory_order_acquire);
        Announce(meter, handedOn, handedOn == meter.total);
        if (!meter.goOn)
            table.stop.store(true, std::memory_order_relaxed);
        if (handedOn == meter.total) {
            // Every band of the table is past its output: it may end.
            EndTable(spec, meter, current);
            if (++current < tableCount)
                StartTable(spec, meter, current);
            continue;
        }
        // A stop lets the table's parked bands go without output.
        if (!meter.goOn)
            HandOn(run, static_cast<size_t>(current));
        if (bandsLeft && FreeSlot(own) != nullptr) {
            bandsLeft = DoNextBand(run, own);
            continue;
        }
        AwaitEvent(run, seen);
    }

    // Every table complete: every band handed on, every buffer free.
    std::unique_lock hold(pool.lock);
    pool.run = nullptr;
    pool.seats = 0;
    pool.idle.wait(hold, [&] { return pool.working == 0; });
}

}  // namespace

bool MeterRow(RowMeter* meter)
{
    if (meter == nullptr)
        return true;
    ++meter->written;
    Announce(*meter, meter->written, false);
    return meter->goOn;
}

bool StartRowThread(void (*loop)())
{
    try {
        std::thread(loop).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void StartRowHelpers(unsigned threads)
{
    if (threads <= 1)
        return;
    Pool& pool = ThePool();
    {
        std::lock_guard hold(pool.lock);
        if (pool.wanted >= threads - 1 && pool.started > 0)
            return;
        pool.wanted = std::max(pool.wanted, threads - 1);
    }
    StartNextHelper();
}

void RunTables(const RowTables& spec)
{
    // One run at a time: the pool serves one.
    static std::mutex running;
    std::lock_guard runLock(running);

    Run run;
    run.spec = &spec;
    const size_t tableCount = spec.rows.size();
    if (tableCount == 0)
        return;
    run.tables = std::make_unique<TableState[]>(tableCount);
    std::vector<int32_t> bandsOf(tableCount);
    int32_t mostBands = 0;
    for (size_t t = 0; t < tableCount; ++t) {
        const int32_t band = std::clamp(spec.bandRows[t], 1, spec.rows[t]);
        bandsOf[t] = (spec.rows[t] - 1) / band + 1;
        mostBands = std::max(mostBands, bandsOf[t]);
        run.bufferBytes = std::max(run.bufferBytes, static_cast<size_t>(band) * 256);
    }
    const auto add = [&](size_t t, int32_t n) {
        const int32_t band = std::clamp(spec.bandRows[t], 1, spec.rows[t]);
        run.bands.push_back({static_cast<int32_t>(t), n * band, std::min(spec.rows[t], (n + 1) * band)});
    };
    const unsigned threads = std::clamp<unsigned>(spec.threads, 1, 64);
    const bool interleave = spec.interleave && threads > 1;
    for (size_t t = 0; t < tableCount; ++t)
        for (int32_t n = 0; n < bandsOf[t] && (t == 0 || !interleave); ++n)
            add(t, n);
    if (interleave)
        for (int32_t n = 0; n < mostBands; ++n)
            for (size_t t = 1; t < tableCount; ++t)
                if (n < bandsOf[t])
                    add(t, n);

    // Each table's bands in row order, and where each band taken stands among them.
    run.positionOf = std::make_unique<int32_t[]>(run.bands.size());
    run.parked = std::make_unique<std::atomic<Slot*>[]>(run.bands.size());
    run.tableBands.resize(run.bands.size());
    int32_t position = 0;
    for (size_t t = 0; t < tableCount; ++t) {
        run.tables[t].nextBand = position;
        position += bandsOf[t];
        run.tables[t].lastBand = position;
    }
    for (size_t n = 0; n < run.bands.size(); ++n) {
        const Band& band = run.bands[n];
        const int32_t bandRows = std::clamp(spec.bandRows[static_cast<size_t>(band.table)], 1, spec.rows[static_cast<size_t>(band.table)]);
        const int32_t at = run.tables[static_cast<size_t>(band.table)].nextBand + band.begin / bandRows;
        run.positionOf[n] = at;
        run.tableBands[static_cast<size_t>(at)] = static_cast<int32_t>(n);
    }

    const unsigned helpers = std::min<unsigned>(threads, static_cast<unsigned>(run.bands.size())) - 1;
    if (helpers == 0) {
        RunAlone(run);
        return;
    }
    StartRowHelpers(helpers + 1);
    RunShared(run, helpers);
}
