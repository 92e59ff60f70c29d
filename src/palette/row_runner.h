// Spreads the rows of a table over threads while the calling thread
// announces finished rows to TableProgress: done = 0, 1, ..., total, in
// order, from the calling thread only, the last call once every row is
// computed.
//
// Rows go out in bands of consecutive rows, taken in order by the calling
// thread and by helper threads of a process-wide pool, started on first
// use and kept for later tables (starting threads costs more than a small
// table). Between tables the helpers sleep on a condition variable and
// cost nothing. The calling thread announces between its own rows and,
// when no band is left, as the helpers finish theirs. With one thread the
// calls fall between rows exactly as in a plain loop.
//
// With a flush function the table need not be held whole: finished bands
// are handed to it in row order, on the calling thread, the last of them
// before the meter's last call, and a band starts
// only once the rows windowRows before its end have been flushed, so the
// work may write row k to slot k % windowRows of a window. With more than
// one thread the calling thread then only announces and flushes while the
// helpers compute, so flushing overlaps the computing.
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

// Takes the finished rows begin .. end - 1; calls come in row order.
using RowFlush = void (*)(void* job, int32_t begin, int32_t end);

// Starts, in the background, the helpers that a table on `threads` threads
// will use, so that they start while the caller prepares the table.
void StartRowHelpers(unsigned threads);

// Runs the rows 0 .. total - 1 (total >= 1) on `threads` threads, the
// calling thread one of them, in bands of at most bandRows rows.
void RunRows(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job);

// The same for work that is no table of its own: TableProgress is not
// called, and ReportRow never asks to stop.
void RunRowsQuietly(int32_t total, int32_t bandRows, unsigned threads, RowWork work, void* job);

// The same, every finished band handed to flush before it returns (unless
// the meter stopped the table), at most windowRows rows computed ahead of
// the last flush; windowRows is raised to bandRows when smaller.
void RunRowsFlushed(int32_t total, int32_t bandRows, unsigned threads, RowWork work, RowFlush flush,
                    int32_t windowRows, void* job);
