#include <atomic>
#include <chrono>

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
