// Spreads the rows of a table over worker threads while the calling thread
// announces finished rows to ProgressUpdate: done = 0, 1, ..., total, in
// order, from the calling thread only, the last call once every row is
// written. With one thread the calling thread does the rows itself and the
// calls fall between rows exactly as in a plain loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct RowProgress {
    std::mutex mutex;
    std::condition_variable rowsDone;
    int32_t completed = 0;           // rows written, guarded by mutex
    std::atomic<bool> stop = false;  // ProgressUpdate asked to end early
};

// What one worker tells the calling thread. Direct mode (progress null)
// calls ProgressUpdate itself.
struct RowReporter {
    RowProgress* progress = nullptr;
    int32_t total = 0;
    int32_t done = 0;     // direct mode: rows announced so far
    int32_t pending = 0;  // rows written but not yet announced
    int32_t batch = 1;    // rows per announcement
};

// Announces one more finished row; false when the table must stop.
bool ReportRow(RowReporter& reporter);

// Writes rows begin .. end - 1 of a table, calling ReportRow after each.
using RowWork = void (*)(void* job, int32_t begin, int32_t end, RowReporter& reporter);

// Runs the rows 0 .. total - 1 (total >= 1) in contiguous shares over
// `threads` threads (1 for the calling thread alone).
void RunRows(int32_t total, unsigned threads, RowWork work, void* job);
