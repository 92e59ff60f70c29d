#include "palette/row_runner.h"
#include "palette/test_hooks.h"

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

// A band's buffer: busy from the band computed into it until that band is
// handed on, by whichever thread hands it on.
struct Slot {
    uint8_t* data = nullptr;
    std::atomic<bool> busy = false;
};

// Bands a thread may have computed but not yet handed on: a slow band then
// holds up the hand-on of later ones, not their computing.
constexpr size_t kSlotsPerThread = 4;

struct TableState {
    std::vector<int32_t> bands;         // its bands (indices into Run::bands), in row order
    std::atomic<int32_t> handedOn = 0;  // rows handed on, or let go once stopped
    std::atomic<size_t> next = 0;       // its first band not handed on
    std::atomic<bool> handing = false;  // a thread is handing its bands on
    std::atomic<bool> stop = false;
};

struct Run {
    const RowTables* plan = nullptr;
    std::vector<Band> bands;  // in the order they are taken
    std::unique_ptr<std::atomic<Slot*>[]> parked;  // per band: its buffer once computed
    std::unique_ptr<TableState[]> tables;
    size_t bufferBytes = 0;
    std::atomic<int32_t> taken = 0;
    std::atomic<int32_t> events = 0;    // bumped when bands are handed on: what waiters sleep on
    std::atomic<int32_t> sleepers = 0;  // only these need the system call of a wake-up
};

// Sequentially consistent, so either the sleeper sees the new count or the
// waker sees the sleeper.
void AwaitEvent(Run& run, int32_t seen)
{
    run.sleepers.fetch_add(1);
    if (run.events.load() == seen)
        AtomicWait(run.events, seen);
    run.sleepers.fetch_sub(1);
}

bool Complete(const Run& run, size_t table)
{
    return run.tables[table].handedOn.load() == run.plan->rows[table];
}

// Hands on the table's computed bands that follow its last handed-on one,
// one thread at a time; a band parked meanwhile is seen by the last look.
void HandOn(Run& run, size_t t)
{
    TableState& table = run.tables[t];
    const bool afterTheLast = run.plan->overlap || t == 0 || Complete(run, t - 1);
    while (afterTheLast && table.next.load() < table.bands.size() && !table.handing.exchange(true)) {
        size_t n = table.next.load();
        for (Slot* slot; n < table.bands.size() && (slot = run.parked[table.bands[n]].load()) != nullptr; ++n) {
            const Band& band = run.bands[static_cast<size_t>(table.bands[n])];
            if (!table.stop.load())
                run.plan->output(run.plan->job, band.table, band.begin,
                                 std::span<const uint8_t>(slot->data, static_cast<size_t>(band.end - band.begin) * 256));
            slot->busy.store(false);
            table.next.store(n + 1);
            table.handedOn.store(band.end);
        }
        table.handing.store(false);
        run.events.fetch_add(1);
        if (run.sleepers.load() > 0)
            AtomicNotifyAll(run.events);
        if (n == table.bands.size() || run.parked[table.bands[n]].load() == nullptr)
            break;
    }
    if (!run.plan->overlap && t + 1 < run.plan->rows.size() && Complete(run, t))
        HandOn(run, t + 1);  // the next table may follow now
}

// One thread's buffers, untouched until used.
struct Slots {
    std::unique_ptr<uint8_t[]> memory;
    std::array<Slot, kSlotsPerThread> slots;
    explicit Slots(size_t bytes) : memory(std::make_unique_for_overwrite<uint8_t[]>(bytes * kSlotsPerThread))
    {
        for (size_t n = 0; n < slots.size(); ++n)
            slots[n].data = memory.get() + n * bytes;
    }
    Slot* Free()
    {
        for (Slot& slot : slots)
            if (!slot.busy.load())
                return &slot;
        return nullptr;
    }
    bool AnyBusy() const
    {
        return std::any_of(slots.begin(), slots.end(), [](const Slot& slot) { return slot.busy.load(); });
    }
};

// Computes the next band into a free buffer of the thread's (waiting for
// one first, so a band once taken is never held up) and hands on what is
// ready; false when no band is left.
bool DoNextBand(Run& run, Slots& own)
{
    Slot* slot;
    for (int32_t seen = run.events.load(); (slot = own.Free()) == nullptr; seen = run.events.load())
        AwaitEvent(run, seen);
    const int32_t n = run.taken.fetch_add(1, std::memory_order_relaxed);
    if (n >= static_cast<int32_t>(run.bands.size()))
        return false;
    const Band& band = run.bands[static_cast<size_t>(n)];
    if (!run.tables[static_cast<size_t>(band.table)].stop.load())
        run.plan->work(run.plan->job, band.table, band.begin, band.end, slot->data);
    slot->busy.store(true);
    run.parked[static_cast<size_t>(n)].store(slot);
    HandOn(run, static_cast<size_t>(band.table));
    return true;
}

// Helpers sleep on `wake` until a run has seats; `working` counts those
// inside one, so none touches a run after it returned. Each new helper
// starts the next: a new thread waits on its creator's processor until
// that one sleeps, so the creator sleeps until it has run (woken, the
// creator moves to an idle processor).
struct Pool {
    std::mutex lock;
    std::condition_variable wake, idle;
    Run* run = nullptr;
    int32_t seats = 0, working = 0;
    unsigned wanted = 0, started = 0;
    std::atomic<int32_t> up = 0;  // helpers that have run
};

Pool& ThePool()
{
    static Pool* pool = new Pool;  // never destroyed: helpers sleep in it until the process ends
    return *pool;
}

void HelperLoop();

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
        pool.wanted = --pool.started;  // no more: the runs share the helpers there are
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
        Run& run = *pool.run;
        hold.unlock();
        {
            Slots own(run.bufferBytes);
            while (DoNextBand(run, own)) {
            }
            // Its buffers may still wait for earlier bands to be handed on.
            for (int32_t seen = run.events.load(); own.AnyBusy(); seen = run.events.load())
                AwaitEvent(run, seen);
        }
        hold.lock();
        if (--pool.working == 0)
            pool.idle.notify_all();
    }
}

// The calling thread: each table's begin, meter and end in turn; between
// the meter's steps it computes bands itself.
void RunCalling(Run& run, unsigned helpers)
{
    const RowTables& plan = *run.plan;
    Pool& pool = ThePool();
    if (helpers > 0) {
        std::lock_guard hold(pool.lock);
        pool.run = &run;
        pool.seats = static_cast<int32_t>(helpers);
    }
    pool.wake.notify_all();
    Slots own(run.bufferBytes);
    for (size_t t = 0; t < plan.rows.size(); ++t) {
        const int32_t total = plan.rows[t];
        if (plan.begin != nullptr)
            plan.begin(plan.job, static_cast<int32_t>(t));
        int32_t announced = 0;
        bool goOn = TableProgress(0, total);
        for (;;) {
            const int32_t seen = run.events.load();
            // The last call only once every row is handed on.
            const int32_t handedOn = run.tables[t].handedOn.load();
            while (goOn && announced < handedOn)
                goOn = TableProgress(++announced, total);
            if (!goOn && !run.tables[t].stop.exchange(true))
                HandOn(run, t);  // lets its computed bands go
            if (handedOn == total)
                break;
            if (!DoNextBand(run, own))
                AwaitEvent(run, seen);
        }
        if (plan.end != nullptr)
            plan.end(plan.job, static_cast<int32_t>(t), announced == total);
    }
    // Every table complete: every band handed on, every buffer free.
    std::unique_lock hold(pool.lock);
    pool.run = nullptr;
    pool.seats = 0;
    pool.idle.wait(hold, [&] { return pool.working == 0; });
}

}  // namespace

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
    Pool& pool = ThePool();
    {
        std::lock_guard hold(pool.lock);
        if (threads <= 1 || (pool.wanted >= threads - 1 && pool.started > 0))
            return;
        pool.wanted = std::max(pool.wanted, threads - 1);
    }
    StartNextHelper();
}

void RunTables(const RowTables& plan)
{
    static std::mutex running;  // one run at a time: the pool serves one
    std::lock_guard runLock(running);
    const size_t count = plan.rows.size();
    Run run;
    run.plan = &plan;
    run.tables = std::make_unique<TableState[]>(count);
    const unsigned threads = std::clamp<unsigned>(plan.threads, 1, 64);
    // Table 0's bands first; the others' in turn where asked (on one
    // thread, table after table, as the meters run).
    const bool inTurn = plan.interleave && threads > 1;
    std::vector<int32_t> bandRows(count);
    const auto add = [&](size_t t, int32_t begin) {
        run.tables[t].bands.push_back(static_cast<int32_t>(run.bands.size()));
        run.bands.push_back({static_cast<int32_t>(t), begin, std::min(plan.rows[t], begin + bandRows[t])});
    };
    for (size_t t = 0; t < count; ++t) {
        bandRows[t] = std::clamp(plan.bandRows[t], 1, plan.rows[t]);
        run.bufferBytes = std::max(run.bufferBytes, static_cast<size_t>(bandRows[t]) * 256);
        for (int32_t begin = 0; begin < plan.rows[t] && (t == 0 || !inTurn); begin += bandRows[t])
            add(t, begin);
    }
    for (int32_t round = 0; inTurn; ++round) {
        const size_t before = run.bands.size();
        for (size_t t = 1; t < count; ++t)
            if (round * bandRows[t] < plan.rows[t])
                add(t, round * bandRows[t]);
        if (run.bands.size() == before)
            break;
    }
    run.parked = std::make_unique<std::atomic<Slot*>[]>(run.bands.size());
    const unsigned helpers = std::min<unsigned>(threads, static_cast<unsigned>(run.bands.size())) - 1;
    StartRowHelpers(helpers + 1);
    RunCalling(run, helpers);
}
