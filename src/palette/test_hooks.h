// The palette module's test hooks, all in one place: the settings tests and
// benchmarks replace to reach a path the tables would not take on their own
// (the plain reference loops, each search path, a thread count, a refused
// thread). The program never sets them: at their defaults each does
// nothing. (The platform layer's hooks are in platform/test_hooks.h,
// reseal's in reseal/test_hooks.h, huecheck's in huecheck/test_hooks.h.)
#pragma once

#include "palette/color_match.h"

// How the table builders compute: tests compare the fast engine on every
// path and thread count against the plain loops.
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

// How a helper thread of the row runner is started: true once it runs
// `loop`. Tests replace it to refuse threads; the default (StartRowThread)
// answers false where the system refuses one, and the run goes on with fewer.
using RowThreadStarter = bool (*)(void (*loop)());
extern RowThreadStarter rowThreadStarter;
