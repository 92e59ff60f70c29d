#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "palette/progress.h"
#include "palette/row_runner.h"
#include "palette_test_support.h"

namespace {

constexpr int32_t kPreparePieces = 5;

// Row r of table t is 256 bytes of (t * 7 + r) & 0xFF, so a row handed on
// in the wrong place or from the wrong table shows.
uint8_t RowByte(int32_t table, int32_t row) { return static_cast<uint8_t>((table * 7 + row) & 0xFF); }

// What a run did, as seen from its callbacks.
struct Recording {
    std::vector<int32_t> rows;  // per table
    std::mutex lock;
    std::vector<std::vector<uint8_t>> received;  // per table, every byte handed on
    std::vector<int32_t> outputOrder;            // the table of each output call
    std::vector<std::string> edges;              // "begin 2", "end 2 complete", ...
    std::atomic<int32_t> inOutput{0};            // output calls running now
    bool overlapping = false;                    // two outputs of one table at once, or of two with overlap off
    bool overlap = false;
    bool rowsAfterEnd = false;
    std::vector<bool> ended;
    std::atomic<int32_t> computed{0};
    std::mutex threadsLock;
    std::vector<std::thread::id> threads;  // every thread that computed a band
    std::vector<std::pair<std::thread::id, unsigned>> seats;  // each thread's seat, as work was told it
    std::vector<std::atomic<int32_t>> prepared = std::vector<std::atomic<int32_t>>(kPreparePieces);  // per piece: times prepared
    std::atomic<bool> bandBeforePrepared{false};
    std::vector<std::atomic<int32_t>> busy;  // per table: outputs running now
    explicit Recording(std::vector<int32_t> tableRows)
        : rows(std::move(tableRows)), received(rows.size()), ended(rows.size(), false), busy(rows.size())
    {
    }
};

void Work(void* job, unsigned seat, int32_t table, int32_t begin, int32_t end, uint8_t* out)
{
    auto& recording = *static_cast<Recording*>(job);
    for (const auto& piece : recording.prepared)
        if (piece.load() == 0)
            recording.bandBeforePrepared = true;
    {
        std::lock_guard hold(recording.threadsLock);
        if (std::find(recording.threads.begin(), recording.threads.end(), std::this_thread::get_id()) ==
            recording.threads.end())
            recording.threads.push_back(std::this_thread::get_id());
        const std::pair<std::thread::id, unsigned> seated{std::this_thread::get_id(), seat};
        if (std::find(recording.seats.begin(), recording.seats.end(), seated) == recording.seats.end())
            recording.seats.push_back(seated);
    }
    for (int32_t row = begin; row < end; ++row) {
        std::fill(out + 256 * (row - begin), out + 256 * (row - begin + 1), RowByte(table, row));
        recording.computed.fetch_add(1);
    }
}

void Output(void* job, int32_t table, int32_t firstRow, std::span<const uint8_t> rows)
{
    auto& recording = *static_cast<Recording*>(job);
    const bool otherOutput = recording.inOutput.fetch_add(1) != 0;
    const bool sameTable = recording.busy[static_cast<size_t>(table)].fetch_add(1) != 0;
    // Let a second output come in, if one could.
    std::this_thread::yield();
    {
        std::lock_guard hold(recording.lock);
        recording.overlapping |= sameTable || (!recording.overlap && otherOutput);
        recording.rowsAfterEnd |= recording.ended[static_cast<size_t>(table)];
        auto& received = recording.received[static_cast<size_t>(table)];
        // In row order: each call starts where the last one ended.
        if (static_cast<size_t>(firstRow) * 256 != received.size())
            recording.overlapping = true;
        received.insert(received.end(), rows.begin(), rows.end());
        recording.outputOrder.push_back(table);
    }
    recording.busy[static_cast<size_t>(table)].fetch_sub(1);
    recording.inOutput.fetch_sub(1);
}

void Prepare(void* job, int32_t piece)
{
    auto& recording = *static_cast<Recording*>(job);
    // Slow enough that the other threads come to wait for it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    recording.prepared[static_cast<size_t>(piece)].fetch_add(1);
}

// Each thread had one seat, each seat one thread, every seat below the
// run's thread count.
void ExpectOwnSeats(const Recording& recording, unsigned threads)
{
    std::vector<unsigned> seen;
    for (const auto& [thread, seat] : recording.seats) {
        EXPECT_LT(seat, std::max(threads, 1u));
        seen.push_back(seat);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two threads on one seat";
    EXPECT_EQ(recording.seats.size(), recording.threads.size()) << "a thread on two seats";
}

void Begin(void* job, int32_t table)
{
    auto& recording = *static_cast<Recording*>(job);
    std::lock_guard hold(recording.lock);
    recording.edges.push_back("begin " + std::to_string(table));
}

void End(void* job, int32_t table, bool complete)
{
    auto& recording = *static_cast<Recording*>(job);
    std::lock_guard hold(recording.lock);
    recording.edges.push_back("end " + std::to_string(table) + (complete ? " complete" : " stopped"));
    recording.ended[static_cast<size_t>(table)] = true;
}

RowTables Plan(Recording& recording, const std::vector<int32_t>& bandRows, unsigned threads, bool together)
{
    RowTables plan;
    plan.rows = recording.rows;
    plan.bandRows = bandRows;
    plan.work = Work;
    plan.output = Output;
    plan.begin = Begin;
    plan.end = End;
    plan.job = &recording;
    plan.threads = threads;
    plan.prepare = Prepare;
    plan.preparePieces = kPreparePieces;
    plan.interleave = together;
    plan.overlap = together;
    recording.overlap = together;
    return plan;
}

std::vector<uint8_t> ExpectedTable(int32_t table, int32_t rows)
{
    std::vector<uint8_t> bytes;
    for (int32_t row = 0; row < rows; ++row)
        bytes.insert(bytes.end(), 256, RowByte(table, row));
    return bytes;
}

// Per table: begin, its meter 0 .. total in order on this thread (the last
// call once its every row was handed on), end; every row handed on once,
// in row order, one call at a time per table, and with the tables one
// after the other unless they may overlap. For one table and several,
// bands that do not divide the rows, and more threads than bands.
TEST(RowRunner, EveryRowOnceInOrderAndEachMeterInOrder)
{
    const std::vector<std::vector<int32_t>> tableSets = {{1}, {7}, {5000}, {256, 64, 1, 300, 64}};
    for (const auto& tableRows : tableSets)
        for (unsigned threads : {1u, 2u, 3u, 16u})
            for (int32_t bandRows : {1, 3, 64})
                for (bool together : {false, true}) {
                    Recording recording(tableRows);
                    const std::vector<int32_t> bands(tableRows.size(), bandRows);
                    ResetProgress();
                    std::vector<size_t> handedOnAtLastCall;
                    size_t metered = 0;  // the table whose meter runs, plus one
                    progressRecorder.onCall = [&](int32_t done, int32_t total) {
                        metered += done == 0 ? 1 : 0;
                        std::lock_guard hold(recording.lock);
                        if (done == total && recording.received[metered - 1].size() == static_cast<size_t>(total) * 256)
                            handedOnAtLastCall.push_back(metered - 1);
                    };
                    RunTables(Plan(recording, bands, threads, together));
                    SCOPED_TRACE(testing::Message() << tableRows.size() << " tables, " << threads << " threads, bands of "
                                                    << bandRows << (together ? ", together" : ", one after the other"));
                    std::vector<std::string> edges;
                    size_t call = 0;
                    for (size_t t = 0; t < tableRows.size(); ++t) {
                        edges.push_back("begin " + std::to_string(t));
                        edges.push_back("end " + std::to_string(t) + " complete");
                        for (int32_t done = 0; done <= tableRows[t]; ++done, ++call) {
                            ASSERT_LT(call, progressRecorder.calls.size());
                            EXPECT_EQ(progressRecorder.calls[call].done, done);
                            EXPECT_EQ(progressRecorder.calls[call].total, tableRows[t]);
                            EXPECT_EQ(progressRecorder.calls[call].thread, std::this_thread::get_id());
                        }
                        EXPECT_EQ(recording.received[t], ExpectedTable(static_cast<int32_t>(t), tableRows[t])) << t;
                    }
                    EXPECT_EQ(call, progressRecorder.calls.size());
                    EXPECT_EQ(recording.edges, edges);
                    EXPECT_EQ(handedOnAtLastCall.size(), tableRows.size());
                    EXPECT_FALSE(recording.overlapping);
                    EXPECT_FALSE(recording.rowsAfterEnd);
                    for (const auto& piece : recording.prepared)
                        EXPECT_EQ(piece.load(), 1);
                    EXPECT_FALSE(recording.bandBeforePrepared);
                    ExpectOwnSeats(recording, threads);
                    ResetProgress();
                    if (!together) {
                        EXPECT_TRUE(std::is_sorted(recording.outputOrder.begin(), recording.outputOrder.end()));
                    }
                }
}

// A meter that answers false stops its own table only: nothing of it is
// handed on after the false answer's table ends, end hears it stopped,
// and the tables after it are built whole.
TEST(RowRunner, AFalseAnswerStopsThatTableOnly)
{
    // Large enough to go through buffers, and small enough to be built in place.
    for (const int32_t middle : {20000, 200})
        for (unsigned threads : {1u, 4u})
            for (bool together : {false, true})
                for (int32_t stopAt : {0, 2}) {
                    Recording recording({300, middle, 300});
                    ResetProgress();
                    int32_t tableOfCall = 0;
                    progressRecorder.onCall = [&](int32_t done, int32_t total) {
                        if (done == 0)
                            ++tableOfCall;
                        progressRecorder.answerFalseAt = tableOfCall == 2 ? stopAt : -1;
                        (void)total;
                    };
                    RunTables(Plan(recording, {10, 10, 10}, threads, together));
                    SCOPED_TRACE(testing::Message() << middle << " rows, " << threads << " threads, stopped at " << stopAt);
                    const std::vector<std::string> edges = {"begin 0", "end 0 complete", "begin 1", "end 1 stopped",
                                                            "begin 2", "end 2 complete"};
                    EXPECT_EQ(recording.edges, edges);
                    ASSERT_EQ(progressRecorder.calls.size(), 301u + static_cast<size_t>(stopAt) + 1 + 301u);
                    EXPECT_EQ(progressRecorder.calls[301 + static_cast<size_t>(stopAt)].done, stopAt);
                    EXPECT_EQ(recording.received[0], ExpectedTable(0, 300));
                    EXPECT_EQ(recording.received[2], ExpectedTable(2, 300));
                    EXPECT_FALSE(recording.rowsAfterEnd);
                    ResetProgress();
                    // Of the stopped table, a start in row order, and (where rows
                    // go on as they come) far from all of it.
                    const auto& stopped = recording.received[1];
                    const auto whole = ExpectedTable(1, middle);
                    ASSERT_LE(stopped.size(), whole.size());
                    EXPECT_EQ(stopped, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(stopped.size())));
                    if (middle == 20000) {
                        EXPECT_LT(recording.computed.load(), 300 + 20000 + 300);
                    }
                    // On one thread no band of it is taken before its first
                    // step: stopped there, none of it is computed or handed on.
                    if (threads == 1 && stopAt == 0) {
                        EXPECT_TRUE(stopped.empty());
                        EXPECT_EQ(recording.computed.load(), 300 + 300);
                    }
                }
}

// Refuses every thread after the first `allowed` it is asked for.
std::atomic<int32_t> startsAllowed{0};
std::atomic<int32_t> startsAsked{0};

bool RefusingStarter(void (*loop)())
{
    startsAsked.fetch_add(1);
    if (startsAllowed.fetch_sub(1) <= 0)
        return false;
    return StartRowThread(loop);
}

// Threads the system will not start (std::system_error from std::thread,
// as under RLIMIT_NPROC) mean fewer helpers, never a failed run: every
// table is still whole, and the run asks for no thread after a refusal.
TEST(RowRunner, ThreadsThatCannotStartMeanFewerHelpers)
{
    const RowThreadStarter saved = rowThreadStarter;
    rowThreadStarter = RefusingStarter;
    for (int32_t allowed : {0, 1}) {
        startsAllowed = allowed;
        startsAsked = 0;
        Recording recording({5000, 700});
        ResetProgress();
        RunTables(Plan(recording, {7, 7}, 60, true));
        SCOPED_TRACE(testing::Message() << allowed << " threads allowed");
        EXPECT_EQ(recording.received[0], ExpectedTable(0, 5000));
        EXPECT_EQ(recording.received[1], ExpectedTable(1, 700));
        EXPECT_EQ(progressRecorder.calls.size(), 5001u + 701u);
        // Helpers from earlier tests in this process may take part, but no
        // more than could have started.
        EXPECT_LE(startsAsked.load(), allowed + 1);
        EXPECT_LE(recording.threads.size(), 60u);
    }
    rowThreadStarter = saved;
}

// With no handler installed the rows still all run, and the slot gives back
// what it held.
TEST(ProgressSlot, NullInstallsTheQuietDefault)
{
    const ProgressHandler recording = SetProgressHandler(nullptr);
    ResetProgress();
    Recording tables({300});
    RunTables(Plan(tables, {7}, 4, false));
    const ProgressHandler quiet = SetProgressHandler(recording);
    EXPECT_TRUE(progressRecorder.calls.empty());
    EXPECT_EQ(tables.received[0], ExpectedTable(0, 300));
    EXPECT_NE(quiet, recording);
    EXPECT_TRUE(quiet(4, 5));
    EXPECT_FALSE(quiet(5, 5));
}

// The step handler under test, and the length of each run a runs' handler
// was given.
ProgressHandler stepsOfRuns = nullptr;
std::vector<int32_t> runLengths;

bool RecordRun(int32_t& done, int32_t to, int32_t total)
{
    runLengths.push_back(to - done);
    while (done < to)
        if (!stepsOfRuns(++done, total))
            return false;
    return true;
}

// With a runs' handler installed, the meter's steps reach it a band at a
// time, still each step once and in order, and a false answer inside a
// run stops that table at that step.
TEST(ProgressSlot, ARunsHandlerHearsEveryStepOnceInOrder)
{
    stepsOfRuns = SetProgressHandler(nullptr);
    SetProgressHandler(stepsOfRuns, RecordRun);
    for (unsigned threads : {1u, 4u}) {
        runLengths.clear();
        Recording recording({300, 20000, 300});
        ResetProgress();
        int32_t tableOfCall = 0;
        progressRecorder.onCall = [&](int32_t done, int32_t) {
            if (done == 0)
                ++tableOfCall;
            progressRecorder.answerFalseAt = tableOfCall == 2 ? 15 : -1;
        };
        RunTables(Plan(recording, {10, 10, 10}, threads, false));
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ASSERT_EQ(progressRecorder.calls.size(), 301u + 16u + 301u);
        for (size_t call = 0; call < progressRecorder.calls.size(); ++call) {
            const size_t inTable = call < 301 ? call : call < 317 ? call - 301 : call - 317;
            EXPECT_EQ(progressRecorder.calls[call].done, static_cast<int32_t>(inTable)) << call;
        }
        const std::vector<std::string> edges = {"begin 0", "end 0 complete", "begin 1", "end 1 stopped",
                                                "begin 2", "end 2 complete"};
        EXPECT_EQ(recording.edges, edges);
        EXPECT_EQ(recording.received[2], ExpectedTable(2, 300));
        ASSERT_FALSE(runLengths.empty());
        EXPECT_GT(*std::max_element(runLengths.begin(), runLengths.end()), 1);
        ResetProgress();
    }
    SetProgressHandler(stepsOfRuns);
}

}  // namespace
