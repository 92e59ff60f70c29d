// Spreads the rows of a table over threads while the calling thread
// announces finished rows to TableProgress: done = 0, 1, ..., total, in
// order, from the calling thread only, the last call once every row is
// written.
//
// Rows go out in bands of consecutive rows, taken one at a time by the
// calling thread and by helper threads of a process-wide pool, started on
// first use and kept for later tables (starting threads costs more than a
// small table). The calling thread announces between its own rows and,
// when no band is left, as the helpers finish theirs. With one thread the
// calls fall between rows exactly as in a plain loop.
#pragma once

#include <atomic>
#include <cstdint>

struct RowProgress;

// What one thread tells the others about the rows it has written.
struct RowReporter {
    RowProgress* progress = nullptr;
    bool announces = false;  // the calling thread: calls TableProgress
    int32_t pending = 0;     // rows written but not yet counted
    int32_t batch = 1;       // rows per count
};

// Counts one more finished row; false when the table must stop.
bool ReportRow(RowReporter& reporter);

// Writes rows begin .. end - 1 of a table, calling ReportRow after each.
// Bands run on several threads at once and must not share writable state.
using RowWork = void (*)(void* job, int32_t begin, int32_t end, RowReporter& reporter);

// Runs the rows 0 .. total - 1 (total >= 1) on `threads` threads, the
// calling thread one of them, in bands of at most bandRows rows.
void RunRows(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job);
