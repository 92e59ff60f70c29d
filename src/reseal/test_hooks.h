// reseal's test hooks, all in one place: the settings tests replace to reach
// a way of repairing the tool would not choose on its own (one thread or
// many from the start, a large map read in parts on a chosen number of
// threads). The tool never sets them: at their defaults it chooses. (The
// platform layer's hooks are in platform/test_hooks.h.)
#pragma once

#include <cstdint>

// How many threads the repairs use. The tool leaves the defaults; tests
// force each count so that every way runs.
struct RepairThreads {
    // Threads that repair maps, each a whole map at a time: -1 the tool's
    // choice (this thread alone, with helpers up to one per core, at most 8,
    // once the run has lasted long enough to pay for them), 1 this thread
    // alone, N that many from the start.
    int workers = -1;
    int largeMapThreads = -1;  // threads a large map is read on, four parts each: -1 the tool's choice
    // Payload size from which a map is read in parts: below it the threads
    // cost more than they save.
    int64_t partsFrom = int64_t{16} << 20;
};
extern RepairThreads repairThreads;
