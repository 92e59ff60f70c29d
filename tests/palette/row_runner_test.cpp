#include <atomic>
#include <chrono>
#include <thread>

#include "palette/progress.h"
#include "palette/row_runner.h"
#include "palette_test_support.h"

namespace {

struct CountingJob {
    std::vector<std::atomic<int>> written;
    std::atomic<int> rowsSeen{0};
    explicit CountingJob(int32_t rows) : written(rows) {}
};

void CountRows(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    auto& job = *static_cast<CountingJob*>(context);
    for (int32_t row = begin; row < end; ++row) {
        job.written[row].fetch_add(1);
        job.rowsSeen.fetch_add(1);
        if (!ReportRow(reporter))
            return;
    }
}

// Each row once, the meter 0 .. total in order from this thread, the last
// call after the last row, for bands that do not divide evenly.
TEST(RowRunner, EveryRowOnceAndTheMeterInOrder)
{
    for (int32_t total : {1, 2, 7, 256, 5000})
        for (unsigned threads : {1u, 2u, 3u, 16u, 300u})
            for (int32_t bandRows : {1, 3, total}) {
            CountingJob job(total);
            ResetProgress();
            bool allRowsAtLastCall = false;
            progressRecorder.onCall = [&](int32_t done, int32_t count) {
                if (done == count)
                    allRowsAtLastCall = job.rowsSeen.load() == count;
                else
                    EXPECT_LE(done, job.rowsSeen.load());
            };
            RunRows(total, bandRows, threads, CountRows, &job);
            SCOPED_TRACE(testing::Message() << total << " rows, " << threads << " threads, bands of " << bandRows);
            ExpectFullProgress(total);
            EXPECT_TRUE(allRowsAtLastCall);
            for (int32_t row = 0; row < total; ++row)
                ASSERT_EQ(job.written[row].load(), 1) << row;
        }
}

TEST(RowRunner, EndsEarlyWhenTheMeterAnswersFalse)
{
    for (unsigned threads : {1u, 4u}) {
        CountingJob job(100000);
        ResetProgress();
        progressRecorder.answerFalseAt = 2;
        RunRows(100000, 10, threads, CountRows, &job);
        ASSERT_EQ(progressRecorder.calls.size(), 3u) << threads;
        EXPECT_EQ(progressRecorder.calls.back().done, 2);
        if (threads == 1) {
            EXPECT_EQ(job.rowsSeen.load(), 2);
        }
    }
}

// A job kept in a window of rows, as the streamed shade table keeps it:
// row k in slot k % window. Checks that no row is written over before it
// was flushed, and what the flush saw.
struct WindowJob {
    int32_t window;
    std::vector<std::atomic<int32_t>> slot;  // the row a slot holds, -1 when free
    std::vector<int32_t> flushedRows;        // every row flushed, in call order
    std::atomic<bool> overwritten{false};
    bool onThisThread = true;
    std::thread::id caller = std::this_thread::get_id();
    WindowJob(int32_t windowRows) : window(windowRows), slot(static_cast<size_t>(windowRows))
    {
        for (auto& held : slot)
            held = -1;
    }
};

void WindowRows(void* context, int32_t begin, int32_t end, RowReporter& reporter)
{
    auto& job = *static_cast<WindowJob*>(context);
    for (int32_t row = begin; row < end; ++row) {
        if (job.slot[row % job.window].exchange(row) != -1)
            job.overwritten = true;
        if (!ReportRow(reporter))
            return;
    }
}

void FlushWindow(void* context, int32_t begin, int32_t end)
{
    auto& job = *static_cast<WindowJob*>(context);
    job.onThisThread &= std::this_thread::get_id() == job.caller;
    for (int32_t row = begin; row < end; ++row) {
        job.flushedRows.push_back(row);
        // The slot must hold this very row: written, and not yet reused.
        if (job.slot[row % job.window].exchange(-1) != row)
            job.overwritten = true;
    }
}

// Every row flushed once, in order, on this thread, before the last meter
// call, and never written over before its flush: for windows from one row
// up, bands that fill the window exactly and some that do not, and helper
// counts that divide nothing evenly.
TEST(RowRunner, FlushedThroughAWindowEveryRowOnceInOrder)
{
    for (int32_t total : {1, 7, 1000, 4096})
        for (unsigned threads : {1u, 2u, 5u, 16u})
            for (int32_t bandRows : {1, 4, 64})
                for (int32_t window : {1, 4, 130, 5000}) {
                    WindowJob job(std::max(window, bandRows));
                    ResetProgress();
                    bool allFlushedAtLastCall = false;
                    progressRecorder.onCall = [&](int32_t done, int32_t count) {
                        if (done == count)
                            allFlushedAtLastCall = job.flushedRows.size() == static_cast<size_t>(count);
                    };
                    RunRowsFlushed(total, bandRows, threads, WindowRows, FlushWindow, window, &job);
                    SCOPED_TRACE(testing::Message() << total << " rows, " << threads << " threads, bands of "
                                                    << bandRows << ", window " << window);
                    ExpectFullProgress(total);
                    EXPECT_TRUE(allFlushedAtLastCall);
                    EXPECT_TRUE(job.onThisThread);
                    EXPECT_FALSE(job.overwritten.load());
                    ASSERT_EQ(job.flushedRows.size(), static_cast<size_t>(total));
                    for (int32_t row = 0; row < total; ++row)
                        ASSERT_EQ(job.flushedRows[row], row);
                }
}

// A meter that answers false ends a flushed table too, with no row flushed
// past the stop and no helper left waiting for room in the window.
TEST(RowRunner, FlushedEndsEarlyWhenTheMeterAnswersFalse)
{
    for (unsigned threads : {1u, 4u}) {
        WindowJob job(20);
        ResetProgress();
        progressRecorder.answerFalseAt = 50;
        RunRowsFlushed(100000, 10, threads, WindowRows, FlushWindow, 20, &job);
        SCOPED_TRACE(threads);
        ASSERT_EQ(progressRecorder.calls.size(), 51u);
        EXPECT_FALSE(job.overwritten.load());
        EXPECT_LE(job.flushedRows.size(), 100u);  // of 100,000
        for (size_t n = 0; n < job.flushedRows.size(); ++n)
            ASSERT_EQ(job.flushedRows[n], static_cast<int32_t>(n));
    }
}

// With no handler installed the rows still all run, and the slot gives back
// what it held.
TEST(ProgressSlot, NullInstallsTheQuietDefault)
{
    const ProgressHandler recording = SetProgressHandler(nullptr);
    ResetProgress();
    CountingJob job(300);
    RunRows(300, 7, 4, CountRows, &job);
    const ProgressHandler quiet = SetProgressHandler(recording);
    EXPECT_TRUE(progressRecorder.calls.empty());
    EXPECT_EQ(job.rowsSeen.load(), 300);
    EXPECT_NE(quiet, recording);
    EXPECT_TRUE(quiet(4, 5));
    EXPECT_FALSE(quiet(5, 5));
}

}  // namespace
