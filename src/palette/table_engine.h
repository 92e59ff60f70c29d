// How the table builders compute: for tests and benchmarks, which compare
// the fast engine on every path and thread count against the plain loops.
#pragma once

#include "palette/color_match.h"

struct TableEngine {
    // The plain one-thread loops: NearestColor for every entry, the effect
    // for every entry, nothing shared between rows. The reference.
    bool plainLoops = false;
    SearchPath path = BestSearchPath();
    // 0: as many as pay off, up to CpuThreadCount(); else this many (never
    // more than the tables have bands, nor than 64).
    unsigned threads = 0;
};

// Process-wide; read at the start of each table build.
extern TableEngine tableEngine;
