// Builds the rows of one or more tables on a pool of threads and hands
// them on in row order, while the calling thread runs each table's meter.
//
// A table's rows are cut into bands. The calling thread and helper threads
// of a process-wide pool (started on first use, kept for later runs, asleep
// between them) first share the run's preparation, then take the bands in
// a fixed order (with `interleave`, each helper the bands of a table of its
// own after the first), compute each into a buffer of their own and hand
// it on once every earlier band of its table has been: a table's rows
// reach output in row order, one call at a time, on whichever thread built
// them, and memory stays flat at any row count. A run of at most 1 MiB is
// built in place instead, each table handed on whole once built. Unless
// `overlap` is set, a table's rows also wait for every earlier table's.
//
// The calling thread, table after table: begin, then TableProgress(0,
// total) and each later step 1, 2, ..., total once, in order, through
// TableProgressThrough as rows are handed on (a step for each row), then
// end. A false answer before total stops that table: no more of its rows
// are handed on, end is told so, and the next table starts. Nothing of a
// table reaches output after its end.
#pragma once

#include <cstdint>
#include <span>

struct RowTables {
    std::span<const int32_t> rows;      // per table, at least 1
    std::span<const int32_t> bandRows;  // per table, at least 1
    // Writes rows begin .. end - 1 of table to out, 256 bytes a row. Bands
    // run on several threads at once; seat (0 .. threads - 1) is the
    // thread's own in this run, for state of its own.
    void (*work)(void* job, unsigned seat, int32_t table, int32_t begin, int32_t end, uint8_t* out) = nullptr;
    // Called first for pieces 0 .. preparePieces - 1, shared by the run's
    // threads as they come; no band starts before every piece is done.
    void (*prepare)(void* job, int32_t piece) = nullptr;  // may be null
    int32_t preparePieces = 0;
    void (*output)(void* job, int32_t table, int32_t firstRow, std::span<const uint8_t> rows) = nullptr;
    void (*begin)(void* job, int32_t table) = nullptr;               // may be null
    void (*end)(void* job, int32_t table, bool complete) = nullptr;  // may be null
    void* job = nullptr;
    unsigned threads = 1;     // the calling thread included; fewer when threads cannot start
    bool interleave = false;  // take the bands of the tables after the first in turn, so they overlap
    bool overlap = false;     // tables' outputs may run at the same time
};

void RunTables(const RowTables& run);

// Starts, in the background, the helpers a run on `threads` threads will
// use, so that they come up while the caller prepares its tables: one from
// here, the others by the helpers themselves.
void StartRowHelpers(unsigned threads);

// Starts a helper thread that runs `loop`: false where the system refuses
// one (std::system_error). Runs start theirs through rowThreadStarter
// (palette/test_hooks.h).
bool StartRowThread(void (*loop)());
