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

// Runs of at most this many bytes in all are built in place: each table in
// a block of its own, every band written where its rows go, the table
// handed on in one piece once all of it is built. No band then waits for a
// buffer, nor a row for a copy.
constexpr size_t kInPlaceBytes = size_t{1} << 20;

struct TableState {
    std::vector<int32_t> bands;         // its bands (indices into Run::bands), in row order
    std::atomic<int32_t> handedOn = 0;  // rows handed on, or let go once stopped
    std::atomic<size_t> next = 0;       // its first band not handed on
    std::atomic<bool> handing = false;  // a thread is handing its bands on
    std::atomic<bool> stop = false;
    uint8_t* inPlace = nullptr;         // built in place: its rows
    std::atomic<size_t> taken = 0;      // in turn: its bands taken
    std::atomic<size_t> built = 0;      // built in place: bands done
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
    std::unique_ptr<uint8_t[]> memory;  // kSlotsPerThread buffers a seat, or every table's rows in place
    bool inPlace = false;
    size_t homes = 0;  // in turn: the tables after the first, one a thread
    std::atomic<size_t> homesTaken = 0;   // in turn: homes handed out, one a helper
    std::atomic<unsigned> seatsTaken = 0;  // seats handed out: the thread's buffers, its seat number
    std::atomic<int32_t> preparing = 0, prepared = 0;  // pieces of the preparation taken, done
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
    const bool ready = !run.inPlace || table.built.load() == table.bands.size();
    while (afterTheLast && ready && table.next.load() < table.bands.size() && !table.handing.exchange(true)) {
        size_t n = table.next.load();
        if (run.inPlace && n < table.bands.size()) {
            const int32_t rows = run.plan->rows[t];
            if (!table.stop.load())
                run.plan->output(run.plan->job, static_cast<int32_t>(t), 0,
                                 std::span<const uint8_t>(table.inPlace, static_cast<size_t>(rows) * 256));
            n = table.bands.size();
            table.next.store(n);
            table.handedOn.store(rows);
        }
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

// One thread's seat in a run, and its buffers, the seat's part of the
// run's block.
struct Slots {
    std::array<Slot, kSlotsPerThread> slots;
    unsigned seat;
    size_t home;  // in turn: its table after the first (the calling thread, busy with the meters, has none)
    Slots(Run& run, bool calling)
        : seat(run.seatsTaken.fetch_add(1)), home(calling ? 0 : run.homesTaken.fetch_add(1))
    {
        for (size_t n = 0; n < slots.size() && !run.inPlace; ++n)
            slots[n].data = run.memory.get() + (seat * kSlotsPerThread + n) * run.bufferBytes;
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

// The next band a thread takes, or -1. In turn, each thread has a table of
// its own after the first (shared first by all): it computes that table's
// bands and so mostly writes them from its own cache, as a floor writing
// the files on a thread each would; a thread whose table is done helps the
// others.
int32_t TakeBand(Run& run, size_t home)
{
    if (run.homes == 0) {
        const int32_t n = run.taken.fetch_add(1, std::memory_order_relaxed);
        return n < static_cast<int32_t>(run.bands.size()) ? n : -1;
    }
    for (size_t k = 0; k <= run.homes; ++k) {
        TableState& table = run.tables[k == 0 ? 0 : 1 + (home + k - 1) % run.homes];
        const size_t n = table.taken.fetch_add(1, std::memory_order_relaxed);
        if (n < table.bands.size())
            return table.bands[n];
    }
    return -1;
}

// Computes the next band, in place or into a free buffer of the thread's
// (waiting for one first, so a band once taken is never held up), and
// hands on what is ready; false when no band is left.
bool DoNextBand(Run& run, Slots& own)
{
    if (run.inPlace) {
        const int32_t n = TakeBand(run, own.home);
        if (n < 0)
            return false;
        const Band& band = run.bands[static_cast<size_t>(n)];
        TableState& table = run.tables[static_cast<size_t>(band.table)];
        if (!table.stop.load())
            run.plan->work(run.plan->job, own.seat, band.table, band.begin, band.end,
                           table.inPlace + static_cast<size_t>(band.begin) * 256);
        table.built.fetch_add(1);
        HandOn(run, static_cast<size_t>(band.table));
        return true;
    }
    Slot* slot;
    for (int32_t seen = run.events.load(); (slot = own.Free()) == nullptr; seen = run.events.load())
        AwaitEvent(run, seen);
    const int32_t n = TakeBand(run, own.home);
    if (n < 0)
        return false;
    const Band& band = run.bands[static_cast<size_t>(n)];
    if (!run.tables[static_cast<size_t>(band.table)].stop.load())
        run.plan->work(run.plan->job, own.seat, band.table, band.begin, band.end, slot->data);
    slot->busy.store(true);
    run.parked[static_cast<size_t>(n)].store(slot);
    HandOn(run, static_cast<size_t>(band.table));
    return true;
}

// Helpers sleep on `wake` until a task has seats; `working` counts those
// inside one, so none touches a task after its caller returned. A task is
// a function each seated thread calls once, the caller too, returning when
// no work of it is left.
struct Pool {
    std::mutex lock;
    std::condition_variable wake, idle;
    void (*enter)(void* task) = nullptr;
    void* task = nullptr;
    int32_t seats = 0, working = 0;
    unsigned wanted = 0, started = 0;
    unsigned starting = 0;  // helpers started (or about to be) that have not yet started the rest
    std::atomic<int32_t> up = 0;      // helpers that have run
    std::atomic<int32_t> starts = 0;  // bumped as a helper runs or fails to start
};

Pool& ThePool()
{
    static Pool* pool = new Pool;  // never destroyed: helpers sleep in it until the process ends
    return *pool;
}

// One task at a time: the pool serves one.
std::mutex& Running()
{
    static std::mutex running;
    return running;
}

void HelperLoop();

// Claims a helper to start; false when there are as many as wanted. The
// caller claims one only while no helper is starting others (they see a
// larger count themselves): a thread start costs its starter 30-100 us
// here. A helper whose claim fails is done starting.
bool ClaimStart(bool byHelper)
{
    Pool& pool = ThePool();
    std::lock_guard hold(pool.lock);
    const bool claimed = pool.started < pool.wanted && (byHelper || pool.starting == 0);
    if (claimed) {
        ++pool.started;
        ++pool.starting;
    } else if (byHelper) {
        --pool.starting;
    }
    return claimed;
}

// Starts a claimed helper. Where the system refuses it, no more are asked
// for: the runs share the helpers there are.
bool StartClaimed()
{
    if (rowThreadStarter(HelperLoop))
        return true;
    Pool& pool = ThePool();
    {
        std::lock_guard hold(pool.lock);
        pool.wanted = --pool.started;
        --pool.starting;
    }
    pool.starts.fetch_add(1);
    AtomicNotifyAll(pool.starts);
    return false;
}

// The first thread a process starts waits on its starter's processor until
// that one sleeps (later ones go to idle processors): a run whose helpers
// have none up yet sleeps until one has run.
void AwaitFirstHelper()
{
    Pool& pool = ThePool();
    for (int32_t seen = pool.starts.load(); pool.up.load() == 0; seen = pool.starts.load()) {
        {
            std::lock_guard hold(pool.lock);
            if (pool.started == 0)
                return;  // none is coming
        }
        AtomicWait(pool.starts, seen);
    }
}

void HelperLoop()
{
    ThePool().up.fetch_add(1);
    ThePool().starts.fetch_add(1);
    AtomicNotifyAll(ThePool().starts);
    // Each new helper starts more until there are enough, and none waits
    // for the one it started: the helpers come up as a tree, not a chain.
    while (ClaimStart(true))
        StartClaimed();
    Pool& pool = ThePool();
    std::unique_lock hold(pool.lock);
    for (;;) {
        pool.wake.wait(hold, [&] { return pool.enter != nullptr && pool.seats > 0; });
        --pool.seats;
        ++pool.working;
        void (*const enter)(void*) = pool.enter;
        void* const task = pool.task;
        hold.unlock();
        enter(task);
        hold.lock();
        if (--pool.working == 0)
            pool.idle.notify_all();
    }
}

// Offers a task to `helpers` helpers (those asleep now and those still
// coming up), runs the caller's part of it, then waits for every helper
// that took a seat to leave it.
void RunTask(void (*help)(void*), void (*lead)(void*), void* task, unsigned helpers)
{
    Pool& pool = ThePool();
    if (helpers > 0) {
        {
            std::lock_guard hold(pool.lock);
            pool.enter = help;
            pool.task = task;
            pool.seats = static_cast<int32_t>(helpers);
        }
        pool.wake.notify_all();
    }
    lead(task);
    std::unique_lock hold(pool.lock);
    pool.enter = nullptr;
    pool.task = nullptr;
    pool.seats = 0;
    pool.idle.wait(hold, [&] { return pool.working == 0; });
}

// The run's preparation, shared by every thread in it, before any band.
void Prepare(Run& run)
{
    const RowTables& plan = *run.plan;
    const int32_t count = plan.prepare != nullptr ? plan.preparePieces : 0;
    for (int32_t n; (n = run.preparing.fetch_add(1, std::memory_order_relaxed)) < count;) {
        plan.prepare(plan.job, n);
        if (run.prepared.fetch_add(1) + 1 == count)
            AtomicNotifyAll(run.prepared);
    }
    for (int32_t done; (done = run.prepared.load()) < count;)
        AtomicWait(run.prepared, done);
}

// A helper in a run: bands until none is left, then until its buffers are
// handed on (they may wait for earlier bands).
void HelpRun(void* task)
{
    Run& run = *static_cast<Run*>(task);
    Slots own(run, false);
    Prepare(run);
    while (DoNextBand(run, own)) {
    }
    for (int32_t seen = run.events.load(); own.AnyBusy(); seen = run.events.load())
        AwaitEvent(run, seen);
}

// The calling thread: each table's begin, meter and end in turn; between
// the meter's steps it computes bands itself.
void RunCalling(void* task)
{
    Run& run = *static_cast<Run*>(task);
    const RowTables& plan = *run.plan;
    Slots own(run, true);
    Prepare(run);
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
            if (goOn && announced < handedOn)
                goOn = TableProgressThrough(announced, handedOn, total);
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
        if (threads <= 1)
            return;
        pool.wanted = std::max(pool.wanted, threads - 1);
    }
    // One from here; it starts the others.
    if (ClaimStart(false))
        StartClaimed();
}

void RunTables(const RowTables& plan)
{
    std::lock_guard runLock(Running());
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
    // In turn, a helper a table after the first: more would share tables,
    // and hand each other's bands on.
    run.homes = inTurn ? count - 1 : 0;
    const unsigned most = inTurn ? static_cast<unsigned>(run.homes) + 1 : threads;
    const unsigned helpers = std::min({threads, most, static_cast<unsigned>(run.bands.size())}) - 1;
    StartRowHelpers(helpers + 1);
    if (helpers > 0)
        AwaitFirstHelper();
    // Every thread's buffers in one block, or every table in place, made by
    // the caller: untouched until used, and no helper makes memory of its own.
    const size_t seats = helpers + 1;  // the caller and its helpers
    size_t allRows = 0;
    for (size_t t = 0; t < count; ++t)
        allRows += static_cast<size_t>(plan.rows[t]);
    run.inPlace = allRows * 256 <= kInPlaceBytes;
    run.memory = std::make_unique_for_overwrite<uint8_t[]>(run.inPlace ? allRows * 256
                                                                       : seats * kSlotsPerThread * run.bufferBytes);
    for (size_t t = 0, at = 0; t < count && run.inPlace; at += static_cast<size_t>(plan.rows[t]) * 256, ++t)
        run.tables[t].inPlace = run.memory.get() + at;
    RunTask(HelpRun, RunCalling, &run, helpers);
}
