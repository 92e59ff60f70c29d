// Where the table builders report their progress: one replaceable handler,
// called from the building thread only, with done = 0, 1, ..., total in
// order; an answer of false ends the table early. The program installs the
// status screen's meter; until a handler is installed the builders run
// quietly (the default answers done < total).
#pragma once

#include <cstdint>

using ProgressHandler = bool (*)(int32_t done, int32_t total);
// The steps done + 1 .. to at once, as the handler would take them in turn:
// stops at the first false answer and returns it, done following the steps.
// A meter can pass over the steps that change nothing it shows.
using ProgressRunHandler = bool (*)(int32_t& done, int32_t to, int32_t total);

// Installs handler (null: the quiet default) and the runs' handler (null:
// runs go to handler step by step); returns the step handler it replaces.
ProgressHandler SetProgressHandler(ProgressHandler handler, ProgressRunHandler run = nullptr);
// Passes one step to the installed handler and returns its answer.
bool TableProgress(int32_t done, int32_t total);
// Passes the steps done + 1 .. to, as the runs' handler does.
bool TableProgressThrough(int32_t& done, int32_t to, int32_t total);
